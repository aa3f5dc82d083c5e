/*
 * Holds an account session and derives from it whether dictation may run. Token pairs arrive
 * through post_for_tokens, establish_session installs them and clear_session drops them; both end
 * in recompute_gate, which tells the listener when the answer changes. The session lock stays held
 * across the HTTP calls of a restore or renewal, so other session users wait for them, while the
 * gate is read from atomics without that lock. A 401 to a refresh makes the stored refresh token
 * be forgotten; other failures keep it for a later try.
 */
#include "managers/account/account_state.hpp"

#include <cstdlib>
#include <set>

#include "http/address.hpp"
#include "managers/account/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::account {
namespace {

// Works on unsigned bytes so that UTF-8 bytes from 0x80 up pass; as signed chars they would be
// negative and fail the test against 0x20.
bool fits_request_head(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The top-level members of an object, refusing one given twice.
class StrictObject {
 public:
  bool duplicate = false;
  // The parser reports a top-level key at depth 1, so {"a":1,"a":2} sets the flag while
  // {"a":{"b":1},"c":{"b":2}} does not. Returning true keeps the value in the result.
  bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
      if (!keys_.insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  }

 private:
  std::set<std::string> keys_;
};

}  // namespace

std::string_view label(AccountError error) {
  switch (error) {
    case AccountError::timed_out: return "timed_out";
    case AccountError::refused: return "refused";
    case AccountError::unreachable: return "unreachable";
    case AccountError::local: return "local";
    case AccountError::revoke_unconfirmed: return "revoke_unconfirmed";
    case AccountError::delete_unconfirmed: return "delete_unconfirmed";
    case AccountError::cancelled: return "cancelled";
    case AccountError::not_signed_in: return "not_signed_in";
  }
  return "local";
}

std::string_view label(DictationGate gate) {
  return gate == DictationGate::allowed ? "allowed" : "sign_in_required";
}

std::optional<TokenPair> parse_token_pair(std::string_view body) {
  StrictObject keys;
  // std::ref matters: the parser copies its callback, and the flag would otherwise be set on the
  // copy.
  auto parsed = nlohmann::json::parse(body, std::ref(keys), false);
  if (parsed.is_discarded() || !parsed.is_object() || keys.duplicate) return std::nullopt;
  auto access = parsed.find("access_token");
  auto refresh = parsed.find("refresh_token");
  if (access == parsed.end() || refresh == parsed.end() || !access->is_string() || !refresh->is_string()) {
    return std::nullopt;
  }
  TokenPair pair{access->get<std::string>(), refresh->get<std::string>()};
  // A control character would split the request head it is sent in.
  if (!fits_request_head(pair.access_token)) return std::nullopt;
  return pair;
}

nlohmann::ordered_json to_json(const AccountStatus& status) {
  nlohmann::ordered_json out;
  out["signed_in"] = status.signed_in;
  out["email"] = status.email ? nlohmann::ordered_json(*status.email) : nlohmann::ordered_json(nullptr);
  return out;
}

// The lock is a ticket for the whole guard's life, so keep guards short-lived and never call a
// method that locks the session while holding one.
SessionGuard::SessionGuard(AccountState& state) : lock_(state.session_lock_), session_(state.session_) { lock_.lock(); }
SessionGuard::~SessionGuard() { lock_.unlock(); }

// http_ reads the limits from the member config_, not from the moved-from parameter, which relies
// on config_ being declared first.
AccountState::AccountState(AccountConfig config, std::shared_ptr<RefreshTokenStore> tokens)
    : config_(std::move(config)), tokens_(std::move(tokens)), http_(config_.limits) {}

Result<std::shared_ptr<AccountState>> AccountState::create(AccountConfig config,
                                                           std::shared_ptr<RefreshTokenStore> tokens) {
  // Trailing slashes go because paths are appended with their own leading slash. Both addresses
  // must pass before a state is constructed.
  for (std::string* base : {&config.api_base, &config.site_base}) {
    // The environment never moves the service: a set variable is only
    // reported, once for each address.
    if (auto elsewhere = api_base_override()) *base = *elsewhere;
    while (base->ends_with('/')) base->pop_back();
    if (!http::address_allowed(*base, config.allow_loopback_http)) {
      return fail("account: the service address must be https (plain http only to 127.0.0.1 in test builds)");
    }
  }
  return std::shared_ptr<AccountState>(new AccountState(std::move(config), std::move(tokens)));
}

// A restore that fails for lack of an answer leaves restored false, so the next call tries again;
// until then the result is empty although a token is stored.
std::optional<std::string> AccountState::access_token() {
  auto session = lock_session();
  if (!session->restored) restore_stored_session(*session);
  return session->access_token;
}

AccountStatus AccountState::status() {
  auto session = lock_session();
  if (!session->restored) restore_stored_session(*session);
  AccountStatus status{session->access_token.has_value(), std::nullopt};
  if (status.signed_in) status.email = session->email;
  return status;
}

bool AccountState::has_stored_session() { return tokens_->read_stored_refresh_token().has_value(); }

// Callers refused at the same time share one renewal: if two were refused with A and the first
// renewed to B, the second still passes A, finds B in the session and returns it without a
// request.
std::optional<std::string> AccountState::renew_access_token(const std::string& refused) {
  auto session = lock_session();
  if (session->access_token && *session->access_token != refused) return session->access_token;
  auto stored = tokens_->read_stored_refresh_token();
  if (!stored) return std::nullopt;
  auto pair = refresh_tokens(*stored);
  if (pair) {
    establish_session(*session, *pair, true);
    return session->access_token;
  }
  if (pair.error() == AccountError::refused) {
    account_log()->info("account: the stored session was revoked; signing out");
    tokens_->forget_stored_refresh_token();
    clear_session(*session, true);
  } else {
    account_log()->warn("account: the session could not be renewed; the stored one is kept");
  }
  return std::nullopt;
}

// A failed write does not undo the sign-in, since live_ alone opens the gate. A renewal keeps the
// known address; otherwise it is fetched here, and a failed fetch only leaves it empty. The gate
// is recomputed last, after both flags are set.
void AccountState::establish_session(Session& session, const TokenPair& pair, bool renewing) {
  if (tokens_->write_stored_refresh_token(pair.refresh_token)) {
    tokens_->set_record(StoredToken::Stored);
  } else {
    account_log()->warn("account: the refresh token could not be stored; this session ends with the app");
  }
  if (!renewing) session.email = fetch_email(pair.access_token);
  session.access_token = pair.access_token;
  session.restored = true;
  live_.store(true);
  locked_.store(false);
  recompute_gate();
}

// With locked set, the gate stays shut whatever the store says about a token; without it, the
// store's record decides.
void AccountState::clear_session(Session& session, bool locked) {
  session.access_token.reset();
  session.email.reset();
  session.restored = true;
  live_.store(false);
  locked_.store(locked);
  recompute_gate();
}

void AccountState::restore_stored_session(Session& session) {
  auto stored = tokens_->read_stored_refresh_token();
  // Announces the gate from the stored record before the request below, which may take long.
  recompute_gate();
  if (!stored) {
    session.restored = true;
    return;
  }
  auto pair = refresh_tokens(*stored);
  if (pair) {
    establish_session(session, *pair, false);
  } else if (pair.error() == AccountError::refused) {
    account_log()->info("account: the stored session was revoked; signing out");
    tokens_->forget_stored_refresh_token();
    clear_session(session, true);
  } else {
    account_log()->warn("account: the service could not be reached; the stored session is kept");
  }
}

std::expected<TokenPair, AccountError> AccountState::refresh_tokens(const std::string& refresh_token) {
  return post_for_tokens("/auth/token", nlohmann::json{{"refresh_token", refresh_token}});
}

std::expected<TokenPair, AccountError> AccountState::post_for_tokens(std::string_view path,
                                                                     const nlohmann::json& body) {
  auto client = http_client();
  if (!client) return std::unexpected(AccountError::local);
  http::Request request{"POST", config_.api_base + std::string(path), {}, std::nullopt, body.dump()};
  auto answer = client->send(request);
  if (!answer) {
    account_log()->warn("account: {} could not be reached (timeout: {})", path, answer.error().timed_out);
    return std::unexpected(AccountError::unreachable);
  }
  // Only 401 means the token itself was turned down. A 403 or 500 becomes unreachable, so the
  // callers do not throw away a stored session over it.
  if (answer->status == 401) return std::unexpected(AccountError::refused);
  if (answer->status < 200 || answer->status > 299) {
    account_log()->warn("account: {} answered {}", path, answer->status);
    return std::unexpected(AccountError::unreachable);
  }
  auto pair = answer->body_too_large ? std::nullopt : parse_token_pair(answer->body);
  if (!pair) {
    account_log()->warn("account: {} answered something unreadable", path);
    return std::unexpected(AccountError::unreachable);
  }
  return *pair;
}

std::optional<std::string> AccountState::fetch_email(const std::string& access_token) {
  auto client = http_client();
  if (!client) return std::nullopt;
  auto answer = client->send({"GET", config_.api_base + "/auth/account", {}, access_token, std::nullopt});
  if (!answer || answer->body_too_large || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  auto email = parsed.find("email");
  if (email == parsed.end() || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

// The listener is not told of a gate computed before it was set; whoever installs it has to apply
// the current state once.
void AccountState::set_gate_listener(std::function<void(bool)> listener) {
  std::lock_guard guard(listener_mutex_);
  if (gate_listener_) {
    account_log()->warn("account: a second gate listener was offered and ignored");
    return;
  }
  gate_listener_ = std::move(listener);
}

// The order decides: a live session wins even if its token could not be stored, a revoked one
// locks even if the store still reports a token, and only then does the store's record count.
bool AccountState::sign_in_required() {
  if (live_.load()) return false;
  if (locked_.load()) return true;
  return !tokens_->token_stored();
}

void AccountState::recompute_gate() {
  bool required = sign_in_required();
  // last_gate_ starts at 0, which is neither 1 (open) nor 2 (sign-in needed), so the first
  // computation is always announced and later ones only on a change.
  std::uint8_t value = required ? 2 : 1;
  std::uint8_t previous = last_gate_.exchange(value);
  if (previous == value) return;
  std::function<void(bool)> listener;
  {
    // Copied out so that the listener runs without this mutex. The session lock is still held by
    // the caller, so a listener must not wait for the session.
    std::lock_guard guard(listener_mutex_);
    listener = gate_listener_;
  }
  if (listener) listener(required);
}

std::optional<std::string> api_base_override() {
  const char* raw = std::getenv("PARLAVO_API_BASE");
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (!usable_secret(value)) return std::nullopt;  // not text, or blanks only
  constexpr std::string_view blanks = " \t\r\n\f\v";
  // The trimming only settles whether there is something to warn about: " / " shrinks to "/" and
  // then to nothing, and passes silently.
  value.erase(0, value.find_first_not_of(blanks));
  value.erase(value.find_last_not_of(blanks) + 1);
  while (value.ends_with('/')) value.pop_back();
  if (value.empty()) return std::nullopt;
  account_log()->warn("account: ignoring {}; a release build always uses its own server", "PARLAVO_API_BASE");
  return std::nullopt;
}

void startup_task(const std::shared_ptr<AccountState>& state) {
  // status() performs the restore, so it has to run before the log level can end the task.
  auto status = state->status();
  if (!account_log()->should_log(spdlog::level::info)) return;
  account_log()->info("account: signed in at start-up: {} (dictation {})", status.signed_in,
                      state->sign_in_required() ? "locked" : "allowed");
}

}  // namespace parlavo::account
