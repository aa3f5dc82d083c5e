// The account's hot paths: the access token of a live session (one lock and
// one copy) with 1 and 16 callers, the key-press gate check, and one read
// and one write of the refresh-token entry on the Secret Service (run under
// scripts/test-env/30-keyring.sh; skipped without it).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "fake_service.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/credential_entry.hpp"
#include "platform/secret/keyring_store.hpp"
#include "runtime/executor.hpp"

namespace {

using namespace parlavo;

// Keeps the secret in memory, so the token and gate benchmarks run without a keyring. Every method
// takes the lock, so calls from several threads are serialised.
class MemoryBackend final : public account::CredentialBackend {
 public:
  account::Look read(bool) override {
    std::lock_guard lock(mutex_);
    // With nothing stored, the answer is a default-constructed Look rather than Found with an
    // empty secret.
    return secret_ ? account::Look{account::LookOutcome::Found, *secret_} : account::Look{};
  }
  bool write(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    secret_ = secret;
    return true;
  }
  void remove() override {
    std::lock_guard lock(mutex_);
    secret_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> secret_;
};

// One signed-in account on the fake service, shared by every benchmark.
struct SignedIn {
  // The order matters: the service must run first, because it supplies both the refresh token put
  // into the backend and the base address given to the account state.
  SignedIn() {
    dir = std::filesystem::temp_directory_path() / "parlavo-account-bench";
    fake_service::Config config;
    config.data_dir = dir;
    config.stand_in_models = false;
    service = std::move(*fake_service::FakeService::start(config));
    auto backend = std::make_unique<MemoryBackend>();
    backend->write(service->seed_refresh_token());
    tokens = std::make_shared<account::RefreshTokenStore>(std::move(backend), executor);
    state = *account::AccountState::create({service->base(), service->base(), true, {}}, tokens);
    // Called during setup, so whatever work the first status request causes stays out of the timed
    // loops.
    state->status();
  }
  std::filesystem::path dir;
  // Declared before the token store and the account state, so it is destroyed after them: members
  // go in reverse order of declaration.
  Executor executor;
  std::unique_ptr<fake_service::FakeService> service;
  std::shared_ptr<account::RefreshTokenStore> tokens;
  std::shared_ptr<account::AccountState> state;
};

SignedIn& signed_in() {
  // Built on the first call. Initialisation of a local static is thread-safe, so when 16 benchmark
  // threads arrive together, one builds it and the others wait.
  static SignedIn instance;
  return instance;
}

void BM_AccessToken(benchmark::State& state) {
  auto& account = signed_in();
  for (auto _ : state) benchmark::DoNotOptimize(account.state->access_token());
}
// Measured in wall-clock time, since a thread waiting for a contended lock uses hardly any
// processor time and the wait would otherwise not show.
BENCHMARK(BM_AccessToken)->Threads(1)->Threads(16)->UseRealTime();

void BM_KeyPressGateCheck(benchmark::State& state) {
  auto& account = signed_in();
  for (auto _ : state) benchmark::DoNotOptimize(account.state->sign_in_required());
}
BENCHMARK(BM_KeyPressGateCheck);

// On false the benchmark is already marked as skipped, so the caller must return without entering
// its loop. Only the exact value "1" enables the keyring.
bool keyring_available(benchmark::State& state) {
  const char* flag = std::getenv("PARLAVO_TEST_KEYRING");
  if (flag != nullptr && std::string_view(flag) == "1") return true;
  state.SkipWithError("no test keyring (source scripts/test-env/30-keyring.sh)");
  return false;
}

void BM_KeyringWrite(benchmark::State& state) {
  if (!keyring_available(state)) return;
  Executor executor;
  account::RefreshTokenStore store(platform::secret::open_keyring_store(account::refresh_token_entry()), executor);
  // Every pass writes the same value to the same entry, so after the first one this measures
  // replacing an entry.
  for (auto _ : state) benchmark::DoNotOptimize(store.store_refresh_token("bench-refresh-token"));
  store.delete_refresh_token();
}
BENCHMARK(BM_KeyringWrite)->Unit(benchmark::kMillisecond);

void BM_KeyringRead(benchmark::State& state) {
  if (!keyring_available(state)) return;
  Executor executor;
  account::RefreshTokenStore store(platform::secret::open_keyring_store(account::refresh_token_entry()), executor);
  // Written before timing starts, so that the reads have an entry to find; it is deleted again
  // after the loop.
  store.store_refresh_token("bench-refresh-token");
  for (auto _ : state) benchmark::DoNotOptimize(store.load_refresh_token());
  store.delete_refresh_token();
}
BENCHMARK(BM_KeyringRead)->Unit(benchmark::kMillisecond);

}  // namespace
