#pragma once
// The settings store: reads the settings record afresh for every caller
// (repairing, migrating and completing it on the way) and takes whole records
// back. One store per process, shared by everyone who reads or writes
// settings; it keeps `settings_store.json` in the data directory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "settings/app_settings.hpp"
#include "settings/schedule.hpp"

namespace parlavo::settings {

class KvStore;

struct SettingsStoreConfig {
  // The data directory (app_data_dir()); an error makes every open fail:
  // reads give the defaults, writes report the error.
  Result<std::filesystem::path> data_dir;
  // Timer of the quiet period; without one the file is written only by an
  // immediate save and by flush().
  ScheduleAfter schedule;
  std::shared_ptr<Clock> clock = make_system_clock();
  std::chrono::milliseconds quiet_period{100};
};

class SettingsStore {
 public:
  explicit SettingsStore(SettingsStoreConfig config);
  ~SettingsStore();  // writes a pending change
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A complete record the caller owns. Never fails: an unreadable stored
  // record is repaired key by key, an older one migrated, and the result is
  // stored back; when the store cannot be opened the defaults are returned.
  AppSettings get_settings();

  // Hands the whole record to the store; the file follows after the quiet
  // period. Refuses a record holding a float that is not finite.
  Status write_settings(const AppSettings& record);

  // The read-modify-write every change goes through: takes
  // SETTINGS_WRITE_LOCK, reads, lets `change` edit the record, writes it.
  // Fails (without waiting) when the calling thread already holds the lock.
  Status update_settings(const std::function<void(AppSettings&)>& change);

  // Sets or clears the mute marker and saves the file at once, under
  // SETTINGS_WRITE_LOCK. Succeeds only when the marker reached the disk, so
  // a caller can leave the speakers alone when it did not.
  Status set_pending_mute_restore(std::optional<PendingMuteRestore> marker);

  // get_settings plus a debug line "Loaded settings: …" summarising it.
  AppSettings log_loaded_settings();

  const Result<std::filesystem::path>& app_data_dir() const { return config_.data_dir; }
  // data directory / settings_store.json
  Result<std::filesystem::path> store_path() const;

  // Writes a change that is still waiting for its quiet period (at exit).
  Status flush();
  // Number of times the file has been written (for tools and tests).
  std::uint64_t file_writes() const;
  // Hands `watcher` the outcome of every later write of the file, and at once
  // the error of the last write when that failed.
  void watch_writes(std::function<void(const Status&)> watcher);

 private:
  Result<std::shared_ptr<KvStore>> open_store();

  SettingsStoreConfig config_;
  mutable std::mutex open_mutex_;
  std::shared_ptr<KvStore> store_;
};

// "schema=2 model= recognition=Local …": the one-line summary of a record.
std::string loaded_settings_summary(const AppSettings& settings);

// Whether every float of the record is finite.
bool has_only_finite_floats(const AppSettings& settings);

}  // namespace parlavo::settings
