#include "commands/history_adapters.hpp"

#include "commands/typed_events.hpp"

namespace parlavo::commands {

Status HubHistoryEvents::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  // The change event is a typed event: sent before the names are mounted it
  // stops the program, as every typed event does.
  if (event == TypedEvent<history::HistoryUpdatePayload>::name) {
    return app_.events().emit(typed_event_name<history::HistoryUpdatePayload>(app_), fw::RawJson{payload.dump()});
  }
  return app_.events().emit(event, fw::RawJson{payload.dump()});
}

Status AssetScopeHistoryGrant::allow_directory(const std::filesystem::path& folder) {
  return scope_->allow(folder, fw::ScopeDepth::DirectChildren);
}

std::optional<std::filesystem::path> LastSavePath::last_save_path() const {
  auto* backend = dialogs_ ? dialogs_->backend() : nullptr;
  if (!backend) return std::nullopt;
  return backend->last_save_result().value_or(std::nullopt);
}

}  // namespace parlavo::commands
