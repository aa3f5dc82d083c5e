#pragma once
// The three small operations every shared-dictionary conversation with the
// service goes through: the account's access token, one request turned into
// a JSON value or an error, and the same with one renewal of a refused
// token. Also the member-list records as the service sends them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hosted/hosted_error.hpp"
#include "http/client.hpp"
#include "managers/account/account_state.hpp"
#include "runtime/json.hpp"

namespace parlavo::dictionary::shared_dictionary {

// The service turned the request down and said why: its `error` text,
// passed on unchanged, and the whole answer object.
struct Refused {
  std::string label;
  nlohmann::json body;
};

// Only not_signed_in, unauthorized, unreachable and unsupported occur.
using SharedDictionaryError = std::variant<hosted::HostedError, Refused>;

// A text the service chose (a label, a name), fit for one log line: control
// characters shown as \xNN, everything else unchanged.
std::string printable(std::string_view text);

// The class label, or the service's own label for a refusal.
std::string label(const SharedDictionaryError& error);

using CallResult = std::expected<nlohmann::json, SharedDictionaryError>;

std::expected<std::string, hosted::HostedError> access_token(account::AccountState& account);

// One request with the bearer token; the shared client's limits apply.
CallResult request(http::Client& client, std::string_view method, const std::string& url,
                   const std::string& token, const std::optional<nlohmann::json>& body = std::nullopt);

// `request`, and after a 401 one renewal and one more request whose result
// is final.
CallResult call(account::AccountState& account, http::Client& client, std::string_view method,
                const std::string& url, const std::string& token,
                const std::optional<nlohmann::json>& body = std::nullopt);

// Token, client, address (base + path) and `call`: what every caller does.
CallResult call_path(account::AccountState& account, std::string_view method, std::string_view path,
                     const std::optional<nlohmann::json>& body = std::nullopt);
// The same where the account may be absent (not_signed_in then).
CallResult call_path(const std::shared_ptr<account::AccountState>& account, std::string_view method,
                     std::string_view path, const std::optional<nlohmann::json>& body = std::nullopt);

struct WireMember {
  std::int64_t id = 0;
  std::string email;
  std::string role;
  bool you = false;
  bool operator==(const WireMember&) const = default;
};

struct WireInvitation {
  std::int64_t id = 0;
  std::string email;
  bool operator==(const WireInvitation&) const = default;
};

struct WireRoster {
  std::vector<WireMember> members;
  // Absent or null: the asking account is not told (differs from empty).
  std::optional<std::vector<WireInvitation>> invitations;
  bool operator==(const WireRoster&) const = default;
};

// Nothing when a required member is missing, has the wrong type or is
// given twice, or an id is not an integer in the signed 64-bit range.
std::optional<WireRoster> read_roster(const nlohmann::json& answer);

}  // namespace parlavo::dictionary::shared_dictionary
