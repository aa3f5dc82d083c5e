#pragma once
// A small key-value store kept as one JSON object in one file: its content
// lives in memory, the file is read once when the store opens, and changes
// reach the file after a quiet period that every change restarts, on an
// immediate save, and once more when the store is flushed or destroyed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"
#include "runtime/schedule.hpp"

namespace parlavo::runtime {

class KvStore : public std::enable_shared_from_this<KvStore> {
 public:
  struct Options {
    std::filesystem::path path;
    std::chrono::milliseconds quiet_period{100};
    ScheduleAfter schedule;
    std::shared_ptr<Clock> clock;  // stamps the name of a kept unreadable file
    std::shared_ptr<spdlog::logger> logger;
    // The largest file read; a larger one counts as unreadable.
    std::uint64_t max_file_bytes = std::uint64_t{1} << 30;
  };

  // A value and the version it was set with; version 0 stands for a key
  // that was never set (value empty).
  struct Entry {
    std::shared_ptr<const nlohmann::json> value;
    std::uint64_t version = 0;
  };

  // Reads the file. A missing file gives an empty store. Anything else that
  // cannot be read as a JSON object (a folder, a FIFO, a device, a file over
  // max_file_bytes or one the system refuses, a text that is no JSON object
  // or nests deeper than MAX_STORED_JSON_DEPTH) is renamed to
  // "<name>.corrupt-<unix ms>" (a symlink as itself) before the store starts
  // empty, so no save overwrites what it could not read.
  static std::shared_ptr<KvStore> open(Options options);

  KvStore(const KvStore&) = delete;
  KvStore& operator=(const KvStore&) = delete;
  ~KvStore();

  Entry get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  // Sets only when the key still holds the version `expected`; returns the
  // new version, or none when another set came first.
  std::optional<std::uint64_t> compare_and_set(const std::string& key, nlohmann::json value, std::uint64_t expected);

  // Writes the whole store now, cancelling a pending deferred write.
  Status save();
  // Writes the whole store when something changed since the last write.
  Status flush();

  const std::filesystem::path& path() const { return options_.path; }
  std::uint64_t write_count() const;
  // The error of the last failed write (deferred writes report nothing else).
  std::optional<Error> last_write_error() const;
  // Called with the outcome of every later write, on the writing thread.
  void watch_writes(std::function<void(const Status&)> watcher);

 private:
  explicit KvStore(Options options);
  void load_file();
  void move_aside(const std::string& reason);
  void arm_deferred_write();     // caller holds mutex_
  void cancel_deferred_write();  // caller holds mutex_ (or is the destructor)
  Status write(bool only_when_changed);

  Options options_;
  mutable std::mutex mutex_;  // guards the fields below
  std::map<std::string, Entry> entries_;
  std::uint64_t version_ = 0;
  std::uint64_t written_version_ = 0;
  std::uint64_t write_count_ = 0;
  std::optional<Error> last_write_error_;
  std::function<void(const Status&)> watcher_;
  CancelTimer cancel_pending_;
  std::mutex write_mutex_;  // one file write at a time, snapshots in order
};

}  // namespace parlavo::runtime
