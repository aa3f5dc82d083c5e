#pragma once
// The account on the maker's service for this device: the session and its
// lock, the token pair and the endpoints it is traded at, the one restore of
// a stored session per run, the renew-once rule, and the dictation gate
// recomputed whenever the session changes.
//
// The access token and the address live only in the session; the refresh
// token lives only in the credential store and is read from there whenever
// it is needed.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "managers/account/cancel_signal.hpp"
#include "managers/account/credential_entry.hpp"
#include "managers/account/fifo_lock.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::account {

inline constexpr std::string_view kLogTarget = "parlavo_app_lib::account";

// Fixes the base addresses whatever the environment says.
inline constexpr bool SERVER_SWITCH_ALLOWED = false;

enum class AccountError {
  timed_out,
  refused,
  unreachable,
  local,
  revoke_unconfirmed,
  delete_unconfirmed,
  cancelled,
  not_signed_in,
};
std::string_view label(AccountError error);

struct TokenPair {
  std::string access_token;
  std::string refresh_token;
};

// Reads a token answer strictly: an object with both members as strings,
// each given once, nothing after it, and an access token that can go into
// a request head.
std::optional<TokenPair> parse_token_pair(std::string_view body);

struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  bool operator==(const AccountStatus&) const = default;
};
// {"signed_in":…,"email":…|null}, in that order.
nlohmann::ordered_json to_json(const AccountStatus& status);

enum class DictationGate { allowed, sign_in_required };
std::string_view label(DictationGate gate);

struct Session {
  std::optional<std::string> access_token;
  std::optional<std::string> email;
  bool restored = false;
};

struct AccountConfig {
  std::string api_base;
  std::string site_base;
  // Test builds talk to the fake on 127.0.0.1 over plain http.
  bool allow_loopback_http = false;
  http::Limits limits;
};

class AccountState;

// The session, locked for as long as the guard lives.
class SessionGuard {
 public:
  explicit SessionGuard(AccountState& state);
  ~SessionGuard();
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  Session& operator*() { return session_; }
  Session* operator->() { return &session_; }

 private:
  FifoLock& lock_;
  Session& session_;
};

// The operations run on the asynchronous runtime's tasks; those that take
// the session lock wait for it in arrival order.
class AccountState {
 public:
  static Result<std::shared_ptr<AccountState>> create(AccountConfig config, std::shared_ptr<RefreshTokenStore> tokens);

  const std::string& api_base() const { return config_.api_base; }
  const std::string& site_base() const { return config_.site_base; }
  const http::Limits& limits() const { return config_.limits; }

  std::optional<std::string> access_token();
  AccountStatus status();
  bool has_stored_session();
  std::optional<std::string> renew_access_token(const std::string& refused);

  // Under the session lock, which the caller holds.
  void establish_session(Session& session, const TokenPair& pair, bool renewing);
  void clear_session(Session& session, bool locked);
  void restore_stored_session(Session& session);

  std::expected<TokenPair, AccountError> refresh_tokens(const std::string& refresh_token);
  std::expected<TokenPair, AccountError> post_for_tokens(std::string_view path, const nlohmann::json& body);

  void set_gate_listener(std::function<void(bool)> listener);
  SessionGuard lock_session() { return SessionGuard(*this); }

  // The gate rule, without touching last_gate or the listener.
  bool sign_in_required();
  DictationGate gate() { return sign_in_required() ? DictationGate::sign_in_required : DictationGate::allowed; }
  bool live() const { return live_.load(); }
  bool locked() const { return locked_.load(); }
  std::uint8_t last_gate() const { return last_gate_.load(); }

  RefreshTokenStore& tokens() { return *tokens_; }
  std::shared_ptr<http::Client> http_client() { return http_.get(); }

  // Wakes every waiting browser sign-in.
  CancelSignal& sign_in_cancel() { return sign_in_cancel_; }

 private:
  friend class SessionGuard;
  AccountState(AccountConfig config, std::shared_ptr<RefreshTokenStore> tokens);
  void recompute_gate();
  std::optional<std::string> fetch_email(const std::string& access_token);

  AccountConfig config_;
  std::shared_ptr<RefreshTokenStore> tokens_;
  http::ClientSlot http_;
  FifoLock session_lock_;
  Session session_;
  std::mutex listener_mutex_;
  std::function<void(bool)> gate_listener_;
  std::atomic<bool> live_{false};
  std::atomic<bool> locked_{false};
  std::atomic<std::uint8_t> last_gate_{0};
  CancelSignal sign_in_cancel_;
};

// Reads PARLAVO_API_BASE only to warn that it is ignored; always absent.
std::optional<std::string> api_base_override();

// Restores the stored session and logs the outcome; run once at start-up on
// the asynchronous runtime.
void startup_task(const std::shared_ptr<AccountState>& state);

// The contract of every authenticated service call: take the token, send,
// renew once on a refusal and send once more; the second answer is final.
enum class AuthFailure {
  unreachable,    // a refresh token is stored but no token could be had
  not_signed_in,  // nobody is signed in on this device
  unauthorized,   // refused and no renewed token came back
};

template <class Answer>
std::expected<Answer, AuthFailure> authenticated_call(AccountState& state,
                                                      const std::function<Answer(const std::string&)>& send,
                                                      const std::function<bool(const Answer&)>& refused,
                                                      const std::function<void()>& log_renewal) {
  auto token = state.access_token();
  if (!token) return std::unexpected(state.has_stored_session() ? AuthFailure::unreachable : AuthFailure::not_signed_in);
  Answer first = send(*token);
  if (!refused(first)) return first;
  if (log_renewal) log_renewal();
  auto renewed = state.renew_access_token(*token);
  if (!renewed) return std::unexpected(AuthFailure::unauthorized);
  return send(*renewed);
}

}  // namespace parlavo::account
