#pragma once
// Tells the user when the data folder stops taking writes: one warning card
// per kind of write (the settings file, a history row, a recording), raised
// by the first write of that kind that fails because the folder is full or
// read-only, and taken down by the next write of that kind that succeeds.
// Failures for any other reason stay in the log only.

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

class SaveFailureNotices {
 public:
  struct Outlets {
    std::function<void(Notice)> raise;
    std::function<void(std::uint32_t)> dismiss;
  };
  SaveFailureNotices(std::filesystem::path folder, Outlets outlets);

  // Any thread: the outcome of one write of that kind.
  void write_done(SaveKind kind, const Status& outcome);

 private:
  std::filesystem::path folder_;
  Outlets outlets_;
  std::mutex mutex_;
  std::array<std::optional<std::uint32_t>, 3> raised_;
};

}  // namespace parlavo::notices
