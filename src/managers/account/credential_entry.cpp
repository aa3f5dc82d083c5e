/*
 * Keeps the refresh token in the credential backend and remembers in an atomic record whether one
 * is there. The read, write and forget calls run the blocking load, store and delete on the
 * executor and wait for them, turning exceptions into no token, false or nothing. Loading and
 * forgetting update the record, while a write leaves it alone. token_stored answers from the
 * record and looks at the backend only while it is unknown.
 */
#include "managers/account/credential_entry.hpp"

#include <glib.h>

#include <exception>
#include <memory>
#include <mutex>

#include "managers/account/log_targets.hpp"
#include "runtime/executor.hpp"

namespace parlavo::account {

platform::CredentialEntry refresh_token_entry(std::string_view origin) {
  // Held by shared pointer so that copies of the callback share one flag and the warning is not
  // repeated.
  auto warned = std::make_shared<std::once_flag>();
  return {.kind = "org.parlavo.RefreshToken",
          .label = origin.empty() ? std::string("Parlavo refresh token")
                                  : "Parlavo refresh token for " + std::string(origin),
          .service = std::string(origin.empty() ? kEntryService : kOtherOriginEntryService),
          .user = std::string(kEntryUser),
          .origin = std::string(origin),
          .on_unavailable = [warned](const std::string& cause) {
            std::call_once(*warned, [&] {
              account_log()->warn(
                  "account: the Secret Service cannot be used ({}); the refresh token is not kept between runs", cause);
            });
          }};
}

bool usable_secret(std::string_view secret) {
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr)) return false;
  const char* end = secret.data() + secret.size();
  // Stepping by character relies on the validation above; empty or all-blank text falls through to
  // false.
  for (const char* p = secret.data(); p < end; p = g_utf8_next_char(p)) {
    if (!g_unichar_isspace(g_utf8_get_char(p))) return true;
  }
  return false;
}

std::size_t utf16_units(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // "é" (two bytes) counts 1, "€" (three bytes) counts 1, and an emoji led by 0xF0 counts 2.
    units += (c >= 0xF0) ? 2 : 1;      // four-byte sequences need a surrogate pair
  }
  return units;
}

RefreshTokenStore::RefreshTokenStore(std::unique_ptr<CredentialBackend> backend, Executor& executor)
    : backend_(std::move(backend)), executor_(executor) {}

std::optional<std::string> RefreshTokenStore::load_refresh_token(bool may_prompt) {
  Look look = backend_->read(may_prompt);
  if (look.outcome == LookOutcome::Unknown) return std::nullopt;  // the record stays unknown
  if (look.outcome == LookOutcome::Found && usable_secret(look.secret)) {
    record_.store(StoredToken::Stored);
    return std::move(look.secret);
  }
  // A found but unusable secret is recorded as none too, so token_stored then answers false
  // without another look.
  record_.store(StoredToken::None);
  return std::nullopt;
}

bool RefreshTokenStore::store_refresh_token(const std::string& token) {
  if (!g_utf8_validate(token.data(), static_cast<gssize>(token.size()), nullptr)) return false;
  if (utf16_units(token) > kMaxSecretUnits) return false;
  return backend_->write(token);
}

void RefreshTokenStore::delete_refresh_token() { backend_->remove(); }

std::optional<std::string> RefreshTokenStore::read_stored_refresh_token() {
  try {
    // get() blocks the caller and rethrows what the task threw, which is why the wait sits inside
    // the try.
    return executor_.submit_blocking([this] { return load_refresh_token(true); }).get();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool RefreshTokenStore::write_stored_refresh_token(const std::string& token) {
  try {
    return executor_.submit_blocking([this, token] { return store_refresh_token(token); }).get();
  } catch (const std::exception&) {
    return false;
  }
}

void RefreshTokenStore::forget_stored_refresh_token() {
  try {
    executor_.submit_blocking([this] { delete_refresh_token(); }).get();
  } catch (const std::exception&) {
  }
  record_.store(StoredToken::None);
}

bool RefreshTokenStore::token_stored() {
  switch (record_.load()) {
    case StoredToken::Stored:
      return true;
    case StoredToken::None:
      return false;
    case StoredToken::Unknown:
      break;
  }
  // A successful look also sets the record, so the next call is answered without the backend.
  if (load_refresh_token(false)) return true;
  // A locked store leaves the record unknown: a token may well be stored
  // there, and reporting none would lock out a signed-in user.
  return record_.load() != StoredToken::None;
}

}  // namespace parlavo::account
