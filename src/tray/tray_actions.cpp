/*
 * Carries out what a click in the tray menu asks for. on_tray_menu_event matches the item's id, or
 * its prefix with the choice after it, and either calls a neighbour directly or runs one of the
 * methods below. Language and recognition choices are written to the settings store under the
 * write lock, then the menu is told. A microphone choice runs on a thread of its own, which the
 * destructor joins. Copying the last dictation reads the history database directly, and failures
 * are logged, not returned to the caller.
 */
#include "tray/tray_actions.hpp"

#include <fmt/format.h>

#include "managers/history/history_manager.hpp"
#include "managers/history/sqlite.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "settings/write_lock.hpp"
#include "text/unicode.hpp"
#include "tray/labels.hpp"
#include "tray/log_targets.hpp"

namespace parlavo::tray {

namespace {

auto app_logger() { return log::get("parlavo_app_lib"); }

// These prefixes must equal those the menu builder puts before each choice; an id that matches
// nothing is ignored without a log line.
constexpr std::string_view kMicrophonePrefix = "microphone_select:";
constexpr std::string_view kLanguagePrefix = "language_select:";
constexpr std::string_view kRecognitionPrefix = "recognition_select:";

bool blank(std::string_view text) { return text::trim(text).empty(); }

}  // namespace

// Keeps two cases apart: an error when the database cannot be opened, queried or read, and an
// empty optional when it works but no row qualifies.
Result<std::optional<history::HistoryEntry>> latest_history_entry(const std::filesystem::path& history_db) {
  auto connection = history::sql::Connection::open(history_db, history::kBusyTimeout);
  if (!connection) return std::unexpected(connection.error());
  // The id breaks ties between rows with the same timestamp, so the result is definite. The filter
  // drops only empty texts; one made of spaces still comes through and is caught by the caller's
  // blank test.
  auto statement = connection->prepare(fmt::format(
      "SELECT {} FROM transcription_history WHERE transcription_text <> '' ORDER BY timestamp DESC, id DESC LIMIT 1",
      history::HISTORY_COLUMNS));
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto entry = history::row_to_entry(*statement);
  if (!entry) return std::unexpected(entry.error());
  return std::optional(std::move(*entry));
}

// The cleaned-up text wins only if it exists, is not blank and has not been reverted; otherwise
// the raw transcription is used. The result refers into the entry, so the entry must outlive it.
const std::string& text_to_copy(const history::HistoryEntry& entry) {
  const auto& cleaned = entry.post_processed_text;
  if (cleaned && !blank(*cleaned) && !entry.polish_reverted) return *cleaned;
  return entry.transcription_text;
}

// Only "default" is folded, so "DEFAULT" and "default" count as one entry while device names keep
// their exact spelling.
std::string fold_microphone_entry(std::string_view entry) {
  if (text::equals_ignore_ascii_case(entry, "default")) return "default";
  return std::string(entry);
}

// Moves the clicked entry to the front and keeps the others in order. With "A", "Default", "B" and
// a click on "B" the result is "B", "A", "Default". Every later copy of the clicked entry is
// dropped, so it appears once.
std::vector<std::string> priority_with_first(const std::vector<std::string>& priority, std::string_view clicked) {
  const auto first = fold_microphone_entry(clicked);
  std::vector<std::string> out{first};
  for (const auto& entry : priority) {
    if (fold_microphone_entry(entry) != first) out.push_back(entry);
  }
  return out;
}

// Yields only languages the tray's own table holds: "de-AT" gives "de" and "fr" gives "en".
std::string help_language(std::string_view app_language) {
  return tray_i18n::normalise_language(app_language).value_or("en");
}

TrayActions::TrayActions(TrayActionsConfig config) : config_(std::move(config)) {}

TrayActions::~TrayActions() {
  std::vector<NamedThread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    // The list is swapped out under the lock and joined after it is released, so a slow switch
    // does not hold the mutex. The joins must finish before the members go, because the threads
    // use this object.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void TrayActions::on_tray_menu_event(std::string_view id) {
  auto& n = *config_.neighbours;
  if (id == "open") {
    n.show_main_window();
  } else if (id == "help") {
    open_help_page();
  } else if (id == "quit") {
    n.exit_app(0);
  } else if (id == "cancel") {
    n.cancel_current_operation();
  } else if (id == "support") {
    // The window is brought up before the event is sent, so the support view opens in a window the
    // user can see.
    n.show_main_window();
    if (auto sent = n.emit_to_main_window("open-support"); !sent) {
      app_logger()->error("Failed to reach the main window: {}", sent.error().message);
    }
  } else if (id == "check_for_updates") {
    n.spawn_update_check(true);
  } else if (id == "copy_last_transcript") {
    copy_last_transcript_from_tray();
  } else if (id.starts_with(kMicrophonePrefix)) {
    // Copied out of the view, because the thread may run after this call has returned and the id's
    // text has gone.
    std::string entry(id.substr(kMicrophonePrefix.size()));
    std::lock_guard lock(threads_mutex_);
    // A thread that cannot start throws and ends the process: a platform
    // fault, not one of the user's input.
    threads_.emplace_back("tray-microphone-switch", [this, entry = std::move(entry)] { switch_microphone_from_tray(entry); });
  } else if (id.starts_with(kLanguagePrefix)) {
    select_language_from_tray(id.substr(kLanguagePrefix.size()));
  } else if (id.starts_with(kRecognitionPrefix)) {
    recognition_select_from_tray(id.substr(kRecognitionPrefix.size()));
  }
}

void TrayActions::switch_microphone_from_tray(std::string_view entry) {
  const auto priority = priority_with_first(config_.settings->get_settings().microphone_priority, entry);
  if (auto applied = config_.neighbours->apply_microphone_priority(priority)) {
    app_logger()->info("Recording on '{}' from now on, set via tray.", entry);
  } else {
    app_logger()->error("Failed to switch microphone via tray: {}", applied.error().message);
  }
  // Reached after a failure as well, so the menu is told whether or not the new order was applied.
  config_.menu->notify_settings_changed();
}

void TrayActions::copy_last_transcript_from_tray() {
  const auto latest = latest_history_entry(config_.history_db);
  if (!latest) {
    tray_log()->error("Failed to fetch last completed transcription entry: {}", latest.error().message);
    return;
  }
  if (!*latest) {
    tray_log()->warn("No completed transcription history entries available for tray copy.");
    return;
  }
  // Refers into the entry held by latest, which lives until the end of this function. The blank
  // test below is still needed, as the fallback text may be only spaces.
  const auto& text = text_to_copy(**latest);
  if (blank(text)) {
    tray_log()->warn("Last completed transcription is empty; skipping tray copy.");
    return;
  }
  if (auto copied = config_.neighbours->copy_to_clipboard(text)) {
    tray_log()->info("Copied last transcript to clipboard via tray.");
  } else {
    tray_log()->error("Failed to copy last transcript to clipboard: {}", copied.error().message);
  }
}

void TrayActions::select_language_from_tray(std::string_view code) {
  auto& store = *config_.settings;
  // Choosing the language already set ends here, with no write and no notice to the menu.
  if (store.get_settings().selected_language == code) return;
  {
    // The settings are read again under the lock, and the whole record is written back. Using a
    // copy read earlier would undo a change another writer saved in between. The lock is released
    // before the menu is told.
    std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
    auto record = store.get_settings();
    record.selected_language = std::string(code);
    (void)store.write_settings(record);  // the store logs a failed save
  }
  app_logger()->info("Dictation language set to '{}' via tray.", code);
  config_.menu->notify_settings_changed();
}

void TrayActions::recognition_select_from_tray(std::string_view mode) {
  using settings::RecognitionMode;
  // Stays empty unless the text is exactly "local" or "hosted", so an unknown mode is logged and
  // changes nothing.
  std::optional<RecognitionMode> wanted;
  if (mode == "local") wanted = RecognitionMode::Local;
  if (mode == "hosted") wanted = RecognitionMode::Hosted;
  if (!wanted) {
    app_logger()->warn("Unknown recognition mode '{}' from the tray menu.", mode);
    return;
  }
  auto& store = *config_.settings;
  // Comes before the model check, so a click on the mode already in force never raises the notice,
  // even with no model installed.
  if (store.get_settings().recognition_mode == *wanted) return;
  // Only the move to local recognition has this condition; hosted needs no model on the device.
  // The refusal comes before the write, so the stored mode stays as it was.
  if (*wanted == RecognitionMode::Local && !config_.neighbours->a_local_model_is_installed()) {
    app_logger()->info(
        "The tray asked for recognition on this machine, which holds no local model; nothing was changed.");
    config_.neighbours->raise_notice({.level = "warning",
                                      .title_key = "notice.recognitionNeedsTierTitle",
                                      .body_key = "notice.recognitionNeedsTier",
                                      .values = {},
                                      .action = "open_recognition",
                                      .action_label_key = "notice.openRecognition"});
    return;
  }
  {
    // Read, changed and written under one lock, for the same reason as the language.
    std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
    auto record = store.get_settings();
    record.recognition_mode = *wanted;
    (void)store.write_settings(record);
  }
  app_logger()->info("Recognition set to {} via tray.", *wanted == RecognitionMode::Local ? "Local" : "Hosted");
  config_.menu->notify_settings_changed();
}

void TrayActions::open_help_page() {
  const auto language = help_language(config_.settings->get_settings().app_language);
  // The language becomes a path segment: a German interface gives the base followed by "/de/". The
  // base must therefore come without a trailing slash, or the address would hold two in a row.
  const auto address = fmt::format("{}/{}/", config_.help_base, language);
  if (auto opened = config_.neighbours->open_url(address)) {
    tray_log()->info("Opened the help from the tray: {}", address);
  } else {
    tray_log()->error("The help could not be opened in a browser: {}", opened.error().message);
  }
}

}  // namespace parlavo::tray
