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

void LastSavePath::record(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::filesystem::path> LastSavePath::last_save_path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace parlavo::commands
