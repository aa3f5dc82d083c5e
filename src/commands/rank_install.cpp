// The monthly rank rows, bound to the rank client. The account is managed
// state; without it a row answers the framework's managed-state error.

#include <optional>
#include <string>

#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "hosted/rank.hpp"
#include "managers/account/account_state.hpp"

namespace parlavo::commands {

namespace {

std::expected<JsonOf<"RankStatus">, std::string> rank_answer(CommandContext& c, std::optional<bool> counted) {
  auto account = fw::state_arg<account::AccountState>(c.app.state(), "account", c.command);
  if (!account) return std::unexpected(account.error().message);
  auto status = hosted::rank::status(**account, counted);
  if (!status) return std::unexpected(std::string(hosted::label(status.error())));
  return JsonOf<"RankStatus">{hosted::rank::to_json(*status)};
}

}  // namespace

void install_rank_commands(Dispatcher& d) {
  PARLAVO_BIND(d, rank_status, [](CommandContext& c) { return rank_answer(c, std::nullopt); });
  PARLAVO_BIND(d, rank_set_counted, [](CommandContext& c, bool counted) { return rank_answer(c, counted); });
}

}  // namespace parlavo::commands
