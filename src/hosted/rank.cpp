/*
 * Asks the service for the account's rank, or sends the counted choice, and turns the reply into a
 * RankStatus or an error label. `status` gathers client, address and token in that order and stops
 * at the first that fails. It then hands them to `request` for one HTTP exchange, whose body
 * `parse_wire` checks. An unauthorized result leads to one token renewal and a second exchange,
 * whose result is final.
 */
#include "hosted/rank.hpp"

#include <spdlog/spdlog.h>

#include <array>

#include "hosted/service_frame.hpp"
#include "hosted/strict_json.hpp"
#include "runtime/log.hpp"

namespace parlavo::hosted::rank {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::rank"); }

constexpr std::array<std::string_view, 5> kTiers = {"top_50", "top_25", "top_10", "top_1", "top_0_1"};

// The method depends on whether `counted` is present, not on its value: false still goes out as a
// POST with {"counted":false}, and only an absent value makes a GET.
std::expected<RankStatus, HostedError> request(http::Client& client, const std::string& address,
                                               const std::string& token, std::optional<bool> counted) {
  http::Request outgoing;
  outgoing.method = counted ? "POST" : "GET";
  outgoing.url = address;
  if (counted) outgoing.json_body = nlohmann::json{{"counted", *counted}}.dump();
  outgoing.timeout = kRequestLimit;
  auto answer = send_with_token(client, std::move(outgoing), token);
  if (!answer) {
    logger()->warn("rank: the service could not be reached (timeout: {})", answer.error().timed_out);
    return std::unexpected(HostedError::unreachable);
  }
  if (answer->status == 404) {
    logger()->info("rank: the service does not offer the rank");
    return std::unexpected(HostedError::unsupported);
  }
  if (answer->status >= 200 && answer->status <= 299) {
    // An oversized body is not parsed and counts as unreadable, the same as malformed JSON.
    auto parsed = answer->body_too_large ? std::nullopt : parse_wire(answer->body);
    if (!parsed) {
      logger()->warn("rank: the service answered something unreadable");
      return std::unexpected(HostedError::unreachable);
    }
    return *parsed;
  }
  logger()->warn("rank: the service answered {}", answer->status);
  // Only a 401 keeps its own label, because `status` renews the token on exactly that one; a 500,
  // for example, becomes unreachable and is not retried.
  return std::unexpected(answer->status == 401 ? HostedError::unauthorized : HostedError::unreachable);
}

}  // namespace

nlohmann::ordered_json to_json(const RankStatus& status) {
  nlohmann::ordered_json out;
  out["counted"] = status.counted;
  out["tier"] = status.tier ? nlohmann::ordered_json(*status.tier) : nlohmann::ordered_json(nullptr);
  out["month"] = status.month;
  return out;
}

std::optional<RankStatus> parse_wire(std::string_view body) {
  auto document = parse_strict(body);
  if (!document || !document->is_object()) return std::nullopt;
  auto counted = document->find("counted");
  auto month = document->find("month");
  if (counted == document->end() || !counted->is_boolean()) return std::nullopt;
  if (month == document->end() || !month->is_string()) return std::nullopt;
  RankStatus status{counted->get<bool>(), std::nullopt, month->get<std::string>()};
  auto tier = document->find("tier");
  // `counted` and `month` are required, but a doubtful tier only drops the tier:
  // {"counted":true,"month":"m","tier":"top_5"} still gives a status, without a tier.
  if (status.counted && tier != document->end() && tier->is_string()) {
    auto value = tier->get<std::string>();
    if (std::find(kTiers.begin(), kTiers.end(), value) != kTiers.end()) status.tier = std::move(value);
  }
  return status;
}

std::expected<RankStatus, HostedError> status(account::AccountState& account, std::optional<bool> counted) {
  auto client = service_http_client(account);
  if (!client) return std::unexpected(client.error());
  auto address = service_address(account, "/v1/rank");
  if (!address) return std::unexpected(address.error());
  auto token = access_token(account);
  if (!token) return std::unexpected(token.error());
  auto first = request(**client, *address, *token, counted);
  if (first || first.error() != HostedError::unauthorized) return first;
  logger()->info("rank: the access token was refused; renewing once");
  auto renewed = account.renew_access_token(*token);
  if (!renewed) return std::unexpected(HostedError::unauthorized);
  return request(**client, *address, *renewed, counted);
}

}  // namespace parlavo::hosted::rank
