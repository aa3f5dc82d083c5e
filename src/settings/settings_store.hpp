#pragma once
// The settings store: hands every caller a complete record of its own
// (repairing, migrating and completing the stored one on the way) and takes
// whole records back. One store per process, shared by everyone who reads or
// writes settings; it keeps `settings_store.json` in the data directory.
//
// The last record read cleanly is kept with the version of the stored value
// it came from, so a read of an unchanged store copies that record instead of
// reading the whole stored value again: a dictionary of many thousands of
// words would otherwise cost every one of the many reads of a dictation.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "runtime/schedule.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::runtime {
class KvStore;
}

namespace parlavo::settings {

struct SettingsStoreConfig {
  // The data directory (app_data_dir()); an error makes every open fail:
  // reads give the defaults, writes report the error.
  Result<std::filesystem::path> data_dir;
  // Timer of the quiet period; without one the file is written only by an
  // immediate save and by flush().
  runtime::ScheduleAfter schedule;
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
  // While the stored value is the one the kept record was read from, the
  // record is a copy of the kept one.
  AppSettings get_settings();

  // The same record for a caller that only reads it: shared and never
  // changed, so a read of an unchanged store copies nothing at all. For the
  // reads of a dictation, which a large dictionary would make costly.
  std::shared_ptr<const AppSettings> read_settings();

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
  // Number of reads that read the stored value rather than copying the kept
  // record (for tools and tests).
  std::uint64_t stored_value_reads() const { return stored_value_reads_.load(); }
  // Hands `watcher` the outcome of every later write of the file, and at once
  // the error of the last write when that failed.
  void watch_writes(std::function<void(const Status&)> watcher);

 private:
  Result<std::shared_ptr<runtime::KvStore>> open_store();
  // The kept record when it was read from the stored value of `version`.
  std::shared_ptr<const AppSettings> kept_for(std::uint64_t version) const;
  void keep(std::uint64_t version, const AppSettings& record);
  void forget_kept();

  SettingsStoreConfig config_;
  mutable std::mutex open_mutex_;
  std::shared_ptr<runtime::KvStore> store_;

  // The last record whose read needed no repair, migration or write-back and
  // depended on nothing but the stored value, with that value's version. The
  // store's versions never repeat, so any set of the key (a write, the mute
  // marker, a load that wrote back) leaves it unused; writes also drop it.
  mutable std::mutex kept_mutex_;
  std::uint64_t kept_version_ = 0;
  std::shared_ptr<const AppSettings> kept_;
  std::atomic<std::uint64_t> stored_value_reads_{0};
};

// "schema=2 model= recognition=Local …": the one-line summary of a record.
std::string loaded_settings_summary(const AppSettings& settings);

// Whether every float of the record is finite.
bool has_only_finite_floats(const AppSettings& settings);

}  // namespace parlavo::settings
