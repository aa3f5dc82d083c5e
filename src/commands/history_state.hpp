#pragma once
// Running a command body with the history manager.

#include "commands/binding.hpp"

namespace parlavo::history {
class HistoryManager;
}  // namespace parlavo::history

namespace parlavo::commands {

// Runs `body` with the history manager, or answers the state error.
template <class R, class F>
R with_history(CommandContext& c, F&& body) {
  auto manager = state_of<history::HistoryManager>(c, "history");
  if (!manager) return std::unexpected(manager.error());
  return body(**manager);
}

}  // namespace parlavo::commands
