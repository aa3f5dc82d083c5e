#pragma once
// The history's part of the start-up: the recordings folder, history.db
// brought to the latest schema, the start-up sweeps and the playback grant.
// A failure to create the manager ends the start-up through the failure
// dialog with exit status 1.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "managers/history/history_manager.hpp"
#include "managers/history/services.hpp"

namespace parlavo::history {

inline constexpr std::chrono::milliseconds kStartupBusyTimeout{5000};
inline constexpr int kStartupFailureExitStatus = 1;

struct OpenedHistory {
  std::shared_ptr<HistoryManager> manager;
  // history.db had no schema yet: this start created it, or found it empty.
  bool database_is_new = false;
};

// Makes sure the recordings folder exists (a plain file in its place is
// moved aside), opens history.db, converts the legacy migration record and
// migrates to the latest version. A database error names the file and how
// to start with an empty history.
Result<OpenedHistory> open_history(const Result<std::filesystem::path>& app_data_dir, HistoryManagerConfig services);

// open_history's manager alone.
Result<std::shared_ptr<HistoryManager>> create_history_manager(const Result<std::filesystem::path>& app_data_dir,
                                                               HistoryManagerConfig services);

// SQLite's quick check of every page: an error naming the first fault it
// finds in a damaged file.
Status check_database_pages(sql::Connection& connection);

// Opens the database, checks its pages, converts the legacy record,
// migrates, closes.
Status init_database(const std::filesystem::path& db_path);

// Deletes recordings older than the audio retention (only while it is on);
// the number deleted.
Result<std::size_t> sweep_aged_recordings(const HistoryManager& manager);
// Deletes the recordings a run left without their row (a kill, a crash or a
// power cut between writing a recording and saving its row), only where that
// is certain: while audio retention is on (off, no file is looked at), with a
// database that is not new and has rows, and only recordings that no row
// names and that are newer than the oldest row. Each deletion is logged. The
// number deleted.
Result<std::size_t> sweep_unnamed_recordings(const HistoryManager& manager, bool database_is_new);
// Drops correction counters whose words can never be learned; the number
// dropped.
Result<std::size_t> sweep_unlearnable_correction_counters(const HistoryManager& manager);
Status grant_recordings_playback(const HistoryManager& manager, AssetScopeGrant& scope);

// Logs, shows the bilingual could-not-start message and asks for exit 1.
void report_startup_failure(StartupFailureUi& ui, std::string_view what, const Error& error);

// The whole start-up step: the manager, then `before_sweeps` (the start-up's
// work that must not wait for them), then the sweeps and the grant (their
// failures are logged). On a fatal failure the dialog is shown, the exit
// requested and nothing is returned.
std::shared_ptr<HistoryManager> start_history(const Result<std::filesystem::path>& app_data_dir,
                                              HistoryManagerConfig services, AssetScopeGrant& scope,
                                              StartupFailureUi& ui,
                                              const std::function<void()>& before_sweeps = nullptr);

}  // namespace parlavo::history
