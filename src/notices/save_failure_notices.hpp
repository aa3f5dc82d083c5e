#pragma once
// Tells the user when the data folder stops taking writes: a warning card
// per kind of write (the settings file, a history row, a recording), raised
// by a write of that kind that fails because the folder is full or
// read-only while no card of that kind is up, and taken down by the next
// write of that kind that succeeds. A history row that fails for any other
// reason (a damaged history.db) raises the card that says the history is not
// being kept, and why; a settings file that fails for any other reason (a
// folder in its place) raises the card that says the settings are not being
// saved, and why, since the change was already answered as done. Other
// failures of recordings stay in the log only.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "notices/notice.hpp"
#include "runtime/error.hpp"

namespace parlavo::notices {

enum class SaveKind { Settings, HistoryRow, Recording };
enum class FolderFault { Full, ReadOnly };

// Why a write into `folder` failed with `error`, when it is the folder's
// fault: its system error or SQLite's, else what the file system says now.
std::optional<FolderFault> folder_fault(const std::filesystem::path& folder, const Error& error);

// The card for a folder that takes no writes.
Notice save_failure_notice(const std::filesystem::path& folder, FolderFault fault);

// The card for history rows that fail in `db` for another reason.
Notice history_failure_notice(const std::filesystem::path& db, const Error& error);

// The card for settings that fail to reach `file` for another reason.
Notice settings_failure_notice(const std::filesystem::path& file, const Error& error);

class SaveFailureNotices {
 public:
  struct Outlets {
    std::function<void(Notice)> raise;
    std::function<void(std::uint32_t)> dismiss;
    // Whether the card raised with that id is still waiting or shown.
    std::function<bool(std::uint32_t)> is_up;
  };
  SaveFailureNotices(std::filesystem::path folder, Outlets outlets);

  // Any thread: the outcome of one write of that kind. A failure while the
  // kind's card is up raises nothing more.
  void write_done(SaveKind kind, const Status& outcome);

 private:
  std::filesystem::path folder_;
  Outlets outlets_;
  std::mutex mutex_;
  std::array<std::optional<std::uint32_t>, 3> raised_;
};

}  // namespace parlavo::notices
