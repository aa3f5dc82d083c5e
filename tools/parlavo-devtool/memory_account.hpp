#pragma once
// An account on a service at `base`, signed in with a refresh token given on
// the command line and kept in memory only.

#include <memory>
#include <optional>
#include <string>

#include "managers/account/account_state.hpp"
#include "managers/account/credential_entry.hpp"
#include "runtime/error.hpp"
#include "runtime/executor.hpp"

namespace parlavo::devtool {

class MemoryBackend final : public account::CredentialBackend {
 public:
  explicit MemoryBackend(std::string secret) : secret_(std::move(secret)) {}
  account::Look read(bool) override {
    if (!secret_) return {account::LookOutcome::None, {}};
    return {account::LookOutcome::Found, *secret_};
  }
  bool write(const std::string& secret) override {
    secret_ = secret;
    return true;
  }
  void remove() override { secret_.reset(); }

 private:
  std::optional<std::string> secret_;
};

inline Result<std::shared_ptr<account::AccountState>> memory_account(const std::string& base,
                                                                     const std::string& refresh_token,
                                                                     Executor& executor) {
  auto tokens =
      std::make_shared<account::RefreshTokenStore>(std::make_unique<MemoryBackend>(refresh_token), executor);
  return account::AccountState::create({base, base, true, {}}, std::move(tokens));
}

}  // namespace parlavo::devtool
