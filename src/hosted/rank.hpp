#pragma once
// This account's monthly rank at the service, and the choice whether it is
// counted: one exchange with the shared client, one renewal after a refused
// token, every failure reduced to four labels. Nothing is kept here.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "hosted/hosted_error.hpp"
#include "managers/account/account_state.hpp"
#include "runtime/json.hpp"

namespace parlavo::hosted::rank {

struct RankStatus {
  bool counted = false;
  std::optional<std::string> tier;
  std::string month;
  bool operator==(const RankStatus&) const = default;
};

// {"counted":…,"tier":…|null,"month":…}
nlohmann::ordered_json to_json(const RankStatus& status);
// The service's answer; a tier other than the five steps, or of an account
// that is not counted, is absent.
std::optional<RankStatus> parse_wire(std::string_view body);

// GET /v1/rank, or POST with {"counted"} when `counted` is given. Fails as
// not_signed_in, unauthorized, unsupported or unreachable.
std::expected<RankStatus, HostedError> status(account::AccountState& account, std::optional<bool> counted);

}  // namespace parlavo::hosted::rank
