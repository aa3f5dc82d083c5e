#pragma once
// What every call to the maker's service rests on: the shared HTTP client,
// the service address and its clear-text rule, the access token of the
// signed-in account, the renew-once rule, and the caller's deadline.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosted/failure_counter.hpp"
#include "hosted/hosted_error.hpp"
#include "hosted/random_bytes.hpp"
#include "http/client.hpp"
#include "managers/account/account_state.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "runtime/clock.hpp"
#include "runtime/executor.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::pipeline {
class LexiconStore;
}

namespace parlavo::hosted {

// A whole request, unless the request sets its own limit.
inline constexpr std::chrono::milliseconds kRequestLimit{60'000};

// When the last refinement, command or warm-up went out; shared by every
// client of one process.
class ServiceUse {
 public:
  void note(Clock::SteadyTime now) {
    std::lock_guard lock(mutex_);
    last_ = now;
  }
  std::optional<Clock::SteadyTime> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::SteadyTime> last_;
};

// What the hosted clients need of the application: the account (address,
// tokens, the shared client), a fresh settings record per call, the failure
// counters, the word lists, the custom words kept across calls, random
// bytes, a clock and the runtime.
struct ServiceContext {
  std::shared_ptr<account::AccountState> account;
  std::function<settings::AppSettings()> settings;
  std::shared_ptr<FailureCounter> failures = std::make_shared<NoFailureCounter>();
  std::shared_ptr<pipeline::LexiconStore> lexicons;
  std::shared_ptr<pipeline::KeptCustomWords> custom_words = std::make_shared<pipeline::KeptCustomWords>();
  std::shared_ptr<RandomBytes> random = std::make_shared<RandomBytes>();
  std::shared_ptr<Clock> clock = make_system_clock();
  std::shared_ptr<ServiceUse> service_use = std::make_shared<ServiceUse>();
  Executor* executor = nullptr;
  std::chrono::milliseconds request_limit = kRequestLimit;
};

using SharedClient = std::shared_ptr<http::Client>;

// The one client of the process (the account's), or unreachable when it
// cannot be built; the next call tries again.
std::expected<SharedClient, HostedError> service_http_client(account::AccountState& account);

// The bearer token may travel in clear only to this machine: https
// anywhere, http and ws only to a loopback host.
bool clear_text_allowed(std::string_view base);
// The base followed by `path`, or unreachable for a base the token may not
// be sent to.
std::expected<std::string, HostedError> service_address(const account::AccountState& account, std::string_view path);

// No control character but tab, no DEL.
bool header_value_ok(std::string_view value);

// The live token; unreachable when a stored session could not be brought
// back, not_signed_in when nobody is signed in.
std::expected<std::string, HostedError> access_token(account::AccountState& account);
// Logs the renewal under `label`; unauthorized when no token comes back.
std::expected<std::string, HostedError> renew_token_once(account::AccountState& account, const std::string& refused,
                                                         std::string_view label);

struct NoAnswer {
  bool timed_out = false;
  bool cancelled = false;
};

// One request with the bearer token. A token that cannot be a header value
// never leaves the process (treated as no answer).
std::expected<http::Answer, NoAnswer> send_with_token(http::Client& client,
                                                             http::Request request, const std::string& token);

// Token, attempt, and after unauthorized one renewal and one more attempt,
// whose result is final.
template <class T>
std::expected<T, HostedError> authenticated_call(
    account::AccountState& account, std::string_view label,
    const std::function<std::expected<T, HostedError>(const std::string& token)>& attempt) {
  auto token = access_token(account);
  if (!token) return std::unexpected(token.error());
  auto first = attempt(*token);
  if (first || first.error() != HostedError::unauthorized) return first;
  auto renewed = renew_token_once(account, *token, label);
  if (!renewed) return std::unexpected(renewed.error());
  return attempt(*renewed);
}

// Runs `call` on the blocking pool and waits for it until `deadline`; then
// sets the flag that ends its request and gives timed_out.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
template <class T>
std::expected<T, HostedError> within_deadline(Executor& executor, std::chrono::steady_clock::duration deadline,
                                              std::function<std::expected<T, HostedError>(CancelFlag)> call) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto future = executor.submit_blocking([call = std::move(call), cancel] { return call(cancel); });
  if (future.wait_for(deadline) == std::future_status::ready) return future.get();
  cancel->store(true);
  return std::unexpected(HostedError::timed_out);
}

}  // namespace parlavo::hosted
