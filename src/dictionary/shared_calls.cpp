/*
 * Carries requests to the service and sorts every outcome into a JSON value, an error class or a
 * refusal with the service's own text. call_path gathers token, client and address, call adds the
 * single renewal, and request does the sending and sorting. The roster readers then turn an answer
 * into typed records, and one malformed element discards the whole roster rather than leaving a
 * partial one.
 */
#include "dictionary/shared_calls.hpp"

#include <spdlog/spdlog.h>

#include <limits>

#include "dictionary/log_targets.hpp"
#include "hosted/service_frame.hpp"
#include "hosted/strict_json.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary::shared_dictionary {

namespace {

using hosted::HostedError;

// Unsigned values are tested first because nlohmann's is_number_integer is true for them too, and
// 9223372036854775808 would otherwise wrap to a negative id. A float such as 3.0 gives nothing.
std::optional<std::int64_t> as_int64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text_member(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// `you` may be missing and then counts as false, but if present it must be a boolean; null fails
// the record.
std::optional<WireMember> read_member(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  auto number = as_int64(*id);
  auto email = text_member(value, "email");
  auto role = text_member(value, "role");
  if (!number || !email || !role) return std::nullopt;
  WireMember member{*number, std::move(*email), std::move(*role), false};
  if (auto you = value.find("you"); you != value.end()) {
    if (!you->is_boolean()) return std::nullopt;
    member.you = you->get<bool>();
  }
  return member;
}

std::optional<WireInvitation> read_invitation(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto id = value.find("id");
  if (id == value.end()) return std::nullopt;
  auto number = as_int64(*id);
  auto email = text_member(value, "email");
  if (!number || !email) return std::nullopt;
  return WireInvitation{*number, std::move(*email)};
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  // Reading bytes as unsigned keeps UTF-8 intact: as signed chars, bytes from 0x80 up would be
  // negative and pass the < 0x20 test. A line feed becomes \x0a.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string label(const SharedDictionaryError& error) {
  if (const auto* refused = std::get_if<Refused>(&error)) return refused->label;
  return std::string(hosted::label(std::get<HostedError>(error)));
}

std::expected<std::string, HostedError> access_token(account::AccountState& account) {
  return hosted::access_token(account);
}

CallResult request(http::Client& client, std::string_view method, const std::string& url,
                   const std::string& token, const std::optional<nlohmann::json>& body) {
  http::Request outgoing;
  outgoing.method = std::string(method);
  outgoing.url = url;
  if (body) outgoing.json_body = body->dump();
  auto answer = hosted::send_with_token(client, std::move(outgoing), token);
  if (!answer) {
    shared_dictionary_log()->warn("shared dictionary: der Dienst war nicht erreichbar (timeout: {})",
                                  answer.error().timed_out);
    return std::unexpected(HostedError::unreachable);
  }
  // Decided before the body is looked at, so that an `error` text in a 401 answer cannot turn it
  // into a refusal; call renews only on unauthorized.
  if (answer->status == 401) return std::unexpected(HostedError::unauthorized);
  // An oversized body is treated like an unparsable one: a 2xx status then ends as unreachable,
  // and any other status is judged by its number alone.
  auto document = answer->body_too_large ? std::nullopt : hosted::parse_strict(answer->body);
  if (answer->status >= 200 && answer->status <= 299) {
    if (!document) {
      shared_dictionary_log()->warn("shared dictionary: der Dienst antwortete etwas Unlesbares");
      return std::unexpected(HostedError::unreachable);
    }
    return std::move(*document);
  }
  if (document && document->is_object()) {
    auto error = document->find("error");
    if (error != document->end() && error->is_string()) {
      // The text is copied out first because `error` points into the document, which is moved into
      // the refusal below.
      auto text = error->get<std::string>();
      shared_dictionary_log()->warn("shared dictionary: der Dienst lehnte ab ({})", printable(text));
      return std::unexpected(Refused{std::move(text), std::move(*document)});
    }
  }
  shared_dictionary_log()->warn("shared dictionary: der Dienst antwortete {}", answer->status);
  // Reached only without a usable `error` text, so a 404 that carries one is a refusal and not
  // unsupported.
  return std::unexpected(answer->status == 404 ? HostedError::unsupported : HostedError::unreachable);
}

CallResult call(account::AccountState& account, http::Client& client, std::string_view method,
                const std::string& url, const std::string& token, const std::optional<nlohmann::json>& body) {
  auto first = request(client, method, url, token, body);
  if (first) return first;
  // Null when the error is a refusal, which is returned as it stands: a new token would not change
  // the service's answer.
  const auto* kind = std::get_if<HostedError>(&first.error());
  if (!kind || *kind != HostedError::unauthorized) return first;
  // The refused token is handed over with the renewal. A failed renewal is reported as
  // unauthorized, and a second 401 is returned without another attempt, so at most two requests go
  // out.
  auto renewed = account.renew_access_token(token);
  if (!renewed) return std::unexpected(HostedError::unauthorized);
  return request(client, method, url, *renewed, body);
}

// Each step returns its own error at once, so nothing is sent unless token, client and address are
// all there.
CallResult call_path(account::AccountState& account, std::string_view method, std::string_view path,
                     const std::optional<nlohmann::json>& body) {
  auto token = access_token(account);
  if (!token) return std::unexpected(token.error());
  auto client = hosted::service_http_client(account);
  if (!client) return std::unexpected(client.error());
  auto url = hosted::service_address(account, path);
  if (!url) return std::unexpected(url.error());
  return call(account, **client, method, *url, *token, body);
}

CallResult call_path(const std::shared_ptr<account::AccountState>& account, std::string_view method,
                     std::string_view path, const std::optional<nlohmann::json>& body) {
  if (!account) return std::unexpected(HostedError::not_signed_in);
  return call_path(*account, method, path, body);
}

std::optional<WireRoster> read_roster(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto members = answer.find("members");
  if (members == answer.end() || !members->is_array()) return std::nullopt;
  WireRoster roster;
  for (const auto& value : *members) {
    auto member = read_member(value);
    if (!member) return std::nullopt;
    roster.members.push_back(std::move(*member));
  }
  auto invitations = answer.find("invitations");
  if (invitations == answer.end() || invitations->is_null()) return roster;
  if (!invitations->is_array()) return std::nullopt;
  // Created before the loop so that an empty array yields an empty list, distinct from the absent
  // one returned above.
  roster.invitations.emplace();
  for (const auto& value : *invitations) {
    auto invitation = read_invitation(value);
    if (!invitation) return std::nullopt;
    roster.invitations->push_back(std::move(*invitation));
  }
  return roster;
}

}  // namespace parlavo::dictionary::shared_dictionary
