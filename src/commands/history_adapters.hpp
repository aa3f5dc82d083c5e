#pragma once
// The history's view of the desktop framework: its events go out through the
// event hub (the change event under the name the event name table gives
// it), its recordings folder is opened to the asset protocol, and the save
// dialog's last answer is read from where the dialog command records it.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/core/app.hpp"
#include "framework/protocol/asset_scope.hpp"
#include "managers/history/services.hpp"

namespace parlavo::commands {

class HubHistoryEvents final : public history::HistoryEventSink {
 public:
  explicit HubHistoryEvents(fw::App& app) : app_(app) {}
  Status emit(std::string_view event, const nlohmann::ordered_json& payload) override;

 private:
  fw::App& app_;
};

class AssetScopeHistoryGrant final : public history::AssetScopeGrant {
 public:
  explicit AssetScopeHistoryGrant(std::shared_ptr<fw::AssetScope> scope) : scope_(std::move(scope)) {}
  Status allow_directory(const std::filesystem::path& folder) override;

 private:
  std::shared_ptr<fw::AssetScope> scope_;
};

// The path the save dialog answered last; managed state, written by the
// dialog's answer and read by the export command.
class LastSavePath final : public history::SaveDialogRecord {
 public:
  void record(std::filesystem::path path);
  std::optional<std::filesystem::path> last_save_path() const override;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace parlavo::commands
