/*
 * Puts a secret in plain memory behind the token store, so that a test can seed it, read it back
 * or make its operations fail from outside. The store owns the backend, while the fixture holds a
 * second pointer to the same contents. Before each test the service is started first, because the
 * account state is built from the address it reports.
 */
#pragma once
// Shared pieces of the account tests: an in-memory credential store with
// switches for its failures, and a fixture with the fake service and an
// account state pointed at it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fake_service.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/credential_entry.hpp"
#include "runtime/executor.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::account_test {

using TempDir = parlavo::testing::TempDir;

// The credential store's contents and switches, shared with the double the
// store owns.
struct Vault {
  std::mutex mutex;
  std::optional<std::string> secret;
  bool locked = false;         // reads that may not prompt find it locked
  bool refuse_writes = false;
  bool refuse_deletes = false;
  std::atomic<int> reads{0};
};

class VaultBackend final : public account::CredentialBackend {
 public:
  explicit VaultBackend(std::shared_ptr<Vault> vault) : vault_(std::move(vault)) {}
  account::Look read(bool may_prompt) override {
    // Counted ahead of the lock check, so a read that finds the vault locked adds to the total
    // too.
    ++vault_->reads;
    std::lock_guard lock(vault_->mutex);
    // Tested before the secret, so a locked and empty vault answers Unknown, not None. A read that
    // may prompt passes, and the vault stays locked.
    if (vault_->locked && !may_prompt) return {account::LookOutcome::Unknown, {}};
    if (!vault_->secret) return {account::LookOutcome::None, {}};
    return {account::LookOutcome::Found, *vault_->secret};
  }
  bool write(const std::string& secret) override {
    std::lock_guard lock(vault_->mutex);
    if (vault_->refuse_writes) return false;
    vault_->secret = secret;
    return true;
  }
  void remove() override {
    std::lock_guard lock(vault_->mutex);
    // A refusal is silent, as there is no result to return; it shows only in the secret still
    // being there.
    if (!vault_->refuse_deletes) vault_->secret.reset();
  }

 private:
  std::shared_ptr<Vault> vault_;
};

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_service::Config config;
    config.data_dir = temp_.path() / "service";
    config.stand_in_models = false;
    // Runs after the defaults and before the start, so an override can replace either default.
    configure(config);
    auto server = fake_service::FakeService::start(config);
    ASSERT_TRUE(server) << server.error().message;
    service_ = std::move(*server);
    state_ = make_state(service_->base());
  }

  // A fixture's changes to the fake service's configuration.
  virtual void configure(fake_service::Config&) {}

  // Each call replaces tokens_ but keeps the vault, so a second state finds the secret left by the
  // first. Returns null after a recorded failure.
  std::shared_ptr<account::AccountState> make_state(const std::string& base, http::Limits limits = {}) {
    tokens_ = std::make_shared<account::RefreshTokenStore>(std::make_unique<VaultBackend>(vault_), executor_);
    auto state = account::AccountState::create({base, base, true, limits}, tokens_);
    EXPECT_TRUE(state) << state.error().message;
    return state ? *state : nullptr;
  }

  void store(std::string secret) {
    std::lock_guard lock(vault_->mutex);
    vault_->secret = std::move(secret);
  }
  std::optional<std::string> stored() {
    std::lock_guard lock(vault_->mutex);
    return vault_->secret;
  }
  std::size_t requests(std::string_view method, std::string_view path) const {
    std::size_t count = 0;
    for (const auto& entry : service_->journal()) count += (entry.method == method && entry.path == path);
    return count;
  }
  void script(std::string method, std::string path, int status, fake_service::Rule::Mode mode,
              std::string body = {}) {
    fake_service::Rule rule;
    rule.method = std::move(method);
    rule.path = std::move(path);
    rule.mode = mode;
    rule.action.status = status;
    rule.action.body = std::move(body);
    service_->load(rule);
  }

  TempDir temp_;
  // Declared before tokens_ and state_, so it is destroyed after them.
  Executor executor_;
  std::shared_ptr<Vault> vault_ = std::make_shared<Vault>();
  std::unique_ptr<fake_service::FakeService> service_;
  std::shared_ptr<account::RefreshTokenStore> tokens_;
  std::shared_ptr<account::AccountState> state_;
};

}  // namespace parlavo::account_test
