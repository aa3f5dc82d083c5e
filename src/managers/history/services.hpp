#pragma once
// What the history needs from the desktop framework, as small interfaces the
// framework's adapters implement: the event broadcast, the asset scope of
// the recordings folder, the save dialog's last answer, and the message
// dialog and exit of a failed start-up.

#include <filesystem>
#include <optional>
#include <string_view>

#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::history {

// Broadcasts one event with its JSON payload to every window.
class HistoryEventSink {
 public:
  virtual ~HistoryEventSink() = default;
  virtual Status emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Lets the front end read files through the asset protocol.
class AssetScopeGrant {
 public:
  virtual ~AssetScopeGrant() = default;
  // The folder itself and the files directly in it, not its sub-folders.
  virtual Status allow_directory(const std::filesystem::path& folder) = 0;
};

// The native save dialog, as far as exporting a recording needs it.
class SaveDialogRecord {
 public:
  virtual ~SaveDialogRecord() = default;
  // The path the user chose the last time the save dialog was answered.
  virtual std::optional<std::filesystem::path> last_save_path() const = 0;
};

// The message box and the exit a failed start-up ends with.
class StartupFailureUi {
 public:
  virtual ~StartupFailureUi() = default;
  // Shows an error message box and returns once the user has closed it.
  virtual void show_error(std::string_view title, std::string_view text) = 0;
  // Asks the application to end with `status`.
  virtual void exit(int status) = 0;
};

}  // namespace parlavo::history
