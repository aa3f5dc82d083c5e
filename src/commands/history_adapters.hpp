#pragma once
// The history's view of the desktop framework: its events go out through the
// event hub (the change event under the name the event name table gives
// it), its recordings folder is opened to the asset protocol, and the save
// dialog's last answer is read from the dialog service.

#include <filesystem>
#include <memory>
#include <optional>

#include "framework/core/app.hpp"
#include "framework/protocol/asset_scope.hpp"
#include "framework/services/interfaces.hpp"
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

// The path the save dialog answered last, as the dialog service keeps it; a
// cancelled dialog leaves none. Managed state, read by the export command.
class LastSavePath final : public history::SaveDialogRecord {
 public:
  explicit LastSavePath(std::shared_ptr<fw::DialogService> dialogs) : dialogs_(std::move(dialogs)) {}
  std::optional<std::filesystem::path> last_save_path() const override;

 private:
  std::shared_ptr<fw::DialogService> dialogs_;
};

}  // namespace parlavo::commands
