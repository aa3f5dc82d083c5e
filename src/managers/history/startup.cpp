#include "managers/history/startup.hpp"

#include <charconv>
#include <set>
#include <fmt/format.h>

#include "managers/history/file_names.hpp"
#include "managers/history/log_targets.hpp"
#include "managers/history/schema.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/correction_words.hpp"

namespace parlavo::history {

namespace fs = std::filesystem;

namespace {

auto app_log() { return log::get("parlavo_app_lib"); }

Status ensure_recordings_dir(const fs::path& dir, std::int64_t now_ms) {
  std::error_code ec;
  if (fs::is_directory(fs::status(dir, ec))) return {};
  if (fs::exists(fs::symlink_status(dir, ec))) {
    // A file where the folder belongs would make every recording fail later:
    // keep it under another name and make the folder.
    fs::path aside = dir;
    aside += fmt::format(".file-{}", now_ms);
    fs::rename(dir, aside, ec);
    if (ec) return fail(fmt::format("{} is not a folder and cannot be moved aside: {}", quoted(dir), ec.message()));
    history_log()->warn("{} was not a folder; moved it to {}", quoted(dir), quoted(aside));
  }
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Failed to create the recordings directory {}: {}", quoted(dir), ec.message()));
  history_log()->debug("Created recordings directory: {}", quoted(dir));
  return {};
}

std::int64_t age_limit_seconds(settings::AudioRetentionPeriod period) {
  switch (period) {
    case settings::AudioRetentionPeriod::Days7: return 604800;
    case settings::AudioRetentionPeriod::Days14: return 1209600;
    case settings::AudioRetentionPeriod::Days30: return 2592000;
  }
  return 1209600;
}

// The creation time in a recording's name, in Unix seconds.
std::optional<std::int64_t> recording_time(std::string_view name) {
  if (name.starts_with("parlavo-")) {
    name.remove_prefix(8);
  } else if (name.starts_with("zindle-")) {
    name.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  if (!name.ends_with(".wav")) return std::nullopt;
  name.remove_suffix(4);
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return number >= 100000000000 ? number / 1000 : number;
}

// Deletes each recording of `dir` that `doomed` picks, in listing order; a
// failed delete is logged ("<failure> <name>: <error>") and the sweep goes
// on. The number deleted, or the listing's error.
Result<std::size_t> delete_recordings(
    const fs::path& dir, std::string_view failure,
    const std::function<bool(const fs::directory_entry&, std::string_view name)>& doomed) {
  std::error_code ec;
  fs::directory_iterator listing(dir, ec);
  if (ec) return fail(ec.message());
  std::size_t deleted = 0;
  for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!doomed(*it, name)) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    if (removed) {
      history_log()->error("{} {}: {}", failure, name, removed.message());
    } else {
      ++deleted;
    }
  }
  return deleted;
}

}  // namespace

Status init_database(const fs::path& db_path) {
  history_log()->info("Initializing database at {}", quoted(db_path));
  auto connection = sql::Connection::open(db_path, kStartupBusyTimeout, true);
  if (!connection) return std::unexpected(connection.error());
  if (auto converted = convert_legacy_migration_tracking(*connection); !converted) return converted;
  return run_migrations(*connection);
}

Result<std::shared_ptr<HistoryManager>> create_history_manager(const Result<fs::path>& app_data_dir,
                                                               HistoryManagerConfig services) {
  if (!app_data_dir) return std::unexpected(app_data_dir.error());
  services.recordings_dir = *app_data_dir / "recordings";
  services.db_path = *app_data_dir / "history.db";
  if (auto dir = ensure_recordings_dir(services.recordings_dir, services.clock->unix_millis()); !dir)
    return std::unexpected(dir.error());
  if (auto db = init_database(services.db_path); !db) return std::unexpected(db.error());
  return std::make_shared<HistoryManager>(std::move(services));
}

Result<std::size_t> sweep_aged_recordings(const HistoryManager& manager) {
  auto settings = manager.settings()->get_settings();
  if (!settings.audio_retention_enabled) return std::size_t{0};
  const std::int64_t cutoff = manager.now_seconds() - age_limit_seconds(settings.audio_retention_days);
  auto deleted = delete_recordings(manager.recordings_dir(), "Failed to delete aged-out recording",
                                   [cutoff](const fs::directory_entry&, std::string_view name) {
                                     auto seconds = recording_time(name);
                                     return seconds && *seconds < cutoff;
                                   });
  if (!deleted) return deleted;
  if (*deleted > 0) history_log()->info("Startup audio sweep deleted {} recording(s)", *deleted);
  return deleted;
}

Result<std::size_t> sweep_unnamed_recordings(const HistoryManager& manager) {
  std::set<std::string, std::less<>> named;
  {
    auto connection = manager.open_connection();
    if (!connection) return std::unexpected(connection.error());
    auto stmt = connection->prepare("SELECT file_name FROM transcription_history");
    if (!stmt) return std::unexpected(stmt.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto name = stmt->text("file_name");
      if (!name) return std::unexpected(name.error());
      named.insert(std::move(*name));
    }
  }
  auto deleted = delete_recordings(manager.recordings_dir(), "Failed to delete the recording that no dictation names",
                                   [&named](const fs::directory_entry& entry, std::string_view name) {
                                     std::error_code ec;
                                     return recording_time(name) && !named.contains(name) && entry.is_regular_file(ec);
                                   });
  if (!deleted) return deleted;
  if (*deleted > 0) history_log()->info("Startup sweep deleted {} recording(s) that no dictation names", *deleted);
  return deleted;
}

Result<std::size_t> sweep_unlearnable_correction_counters(const HistoryManager& manager) {
  namespace rules = text::correction_learning;
  auto connection = manager.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto read_pairs = [&](std::string_view sql, std::string_view a,
                        std::string_view b) -> Result<std::vector<std::pair<std::string, std::string>>> {
    auto stmt = connection->prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    std::vector<std::pair<std::string, std::string>> rows;
    while (true) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return rows;
      auto first = stmt->text(a);
      if (!first) return std::unexpected(first.error());
      auto second = stmt->text(b);
      if (!second) return std::unexpected(second.error());
      rows.emplace_back(std::move(*first), std::move(*second));
    }
  };
  std::size_t dropped = 0;
  auto pairs = read_pairs("SELECT spoken, written FROM correction_pairs", "spoken", "written");
  if (!pairs) return std::unexpected(pairs.error());
  for (const auto& [spoken, written] : *pairs) {
    if (rules::only_adds_punctuation(spoken, written) ||
        (rules::has_glued_punctuation(written) && !rules::has_glued_punctuation(spoken))) {
      if (auto done = HistoryManager::delete_correction_pair(*connection, spoken, written); !done)
        return std::unexpected(done.error());
      ++dropped;
    }
  }
  auto targets = read_pairs("SELECT word, written FROM correction_targets", "word", "written");
  if (!targets) return std::unexpected(targets.error());
  for (const auto& [word, written] : *targets) {
    if (!rules::is_learnable_word(written)) {
      if (auto done = HistoryManager::delete_correction_target(*connection, word); !done)
        return std::unexpected(done.error());
      ++dropped;
    }
  }
  if (dropped > 0) history_log()->info("Startup sweep dropped {} correction counter(s) that can never be learned", dropped);
  return dropped;
}

Status grant_recordings_playback(const HistoryManager& manager, AssetScopeGrant& scope) {
  return scope.allow_directory(manager.recordings_dir());
}

void report_startup_failure(StartupFailureUi& ui, std::string_view what, const Error& error) {
  app_log()->error("Failed to initialize {}: {}", what, error.message);
  ui.show_error("Parlavo", fmt::format("Parlavo konnte nicht starten ({0}) und beendet sich.\n{1}\n\n"
                                       "Parlavo could not start ({0}) and will close.\n{1}",
                                       what, error.message));
  ui.exit(kStartupFailureExitStatus);
}

std::shared_ptr<HistoryManager> start_history(const Result<fs::path>& app_data_dir, HistoryManagerConfig services,
                                              AssetScopeGrant& scope, StartupFailureUi& ui,
                                              const std::function<void()>& before_sweeps) {
  auto manager = create_history_manager(app_data_dir, std::move(services));
  if (!manager) {
    report_startup_failure(ui, "history database", manager.error());
    return nullptr;
  }
  if (before_sweeps) before_sweeps();
  if (auto swept = (*manager)->cleanup_old_entries(); !swept)
    app_log()->warn("Startup history sweep failed: {}", swept.error().message);
  if (auto swept = sweep_aged_recordings(**manager); !swept)
    app_log()->warn("Startup audio sweep failed: {}", swept.error().message);
  if (auto swept = sweep_unnamed_recordings(**manager); !swept)
    app_log()->warn("Startup sweep of recordings without a dictation failed: {}", swept.error().message);
  if (auto swept = sweep_unlearnable_correction_counters(**manager); !swept)
    app_log()->warn("Startup correction counter sweep failed: {}", swept.error().message);
  if (auto granted = grant_recordings_playback(**manager, scope); !granted)
    app_log()->warn("Could not open the recordings folder for playback: {}", granted.error().message);
  return *manager;
}

}  // namespace parlavo::history
