#pragma once
// What the tray menu's items do. on_tray_menu_event runs on the main thread;
// a microphone switch runs on a thread of its own, the update check as a
// task of the neighbours'.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "managers/history/history_entry.hpp"
#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"
#include "tray/services.hpp"
#include "tray/tray_menu.hpp"

namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::tray {

struct TrayActionsConfig {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<TrayNeighbours> neighbours;
  std::shared_ptr<TrayMenu> menu;
  // history.db; the newest dictation is read from it.
  std::filesystem::path history_db;
  // The help site's address without a trailing slash.
  std::string help_base;
};

// The newest entry whose raw text is not empty; none when there is none.
Result<std::optional<history::HistoryEntry>> latest_history_entry(const std::filesystem::path& history_db);

// The text the tray copies: the cleaned-up text when there is one with more
// than white space and the user did not revert it, else the raw text.
const std::string& text_to_copy(const history::HistoryEntry& entry);

// "default" over ASCII case becomes "default"; anything else stays.
std::string fold_microphone_entry(std::string_view entry);
// The clicked entry first, then the old entries that differ from it after
// folding, in their order and spelling.
std::vector<std::string> priority_with_first(const std::vector<std::string>& priority, std::string_view clicked);

// The interface language of `app_language` (tray_i18n::normalise_language), else "en".
std::string help_language(std::string_view app_language);

class TrayActions {
 public:
  explicit TrayActions(TrayActionsConfig config);
  ~TrayActions();  // waits for running microphone switches
  TrayActions(const TrayActions&) = delete;
  TrayActions& operator=(const TrayActions&) = delete;

  void on_tray_menu_event(std::string_view id);

  void switch_microphone_from_tray(std::string_view entry);
  void copy_last_transcript_from_tray();
  void select_language_from_tray(std::string_view code);
  void recognition_select_from_tray(std::string_view mode);
  void open_help_page();

 private:
  TrayActionsConfig config_;
  std::mutex threads_mutex_;
  std::vector<NamedThread> threads_;
};

}  // namespace parlavo::tray
