#pragma once
// Signing in (or registering) in the default browser: the account site's
// page is opened with a one-shot loopback listener as its return address and
// a random state; the site sends the browser back with a one-time code,
// which is traded for the token pair and establishes the session.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "managers/account/account_state.hpp"
#include "runtime/error.hpp"

namespace parlavo::account {

struct SignInLimits {
  std::chrono::milliseconds read{10'000};   // one connection's whole request line
  std::chrono::milliseconds wait{1'800'000};  // from opening the browser
};

// Hands an address to the desktop's default browser (the framework opener).
using OpenUrl = std::function<Status(const std::string&)>;

// Resolves when the sign-in has ended; runs on a runtime task. `on_listening`
// is told the bound port once the listener is up (for tests and tools).
std::expected<AccountStatus, AccountError> browser_sign_in(AccountState& state, bool register_account,
                                                           const OpenUrl& open_url, SignInLimits limits = {},
                                                           const std::function<void(int)>& on_listening = {});

// 32 random bytes, URL-safe base64 without padding: 43 characters.
std::string make_sign_in_state();
// application/x-www-form-urlencoded serialisation of one name or value.
std::string form_encode(std::string_view text);
// Equal length and every byte, compared without an early exit.
bool same_state(std::string_view expected, std::string_view received);

// The three answers of the callback port.
inline constexpr std::string_view kAnswer400 = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kAnswer404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
std::string answer_302(std::string_view location);

}  // namespace parlavo::account
