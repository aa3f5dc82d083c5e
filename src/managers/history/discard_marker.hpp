#pragma once
// The recordings a run holds while audio retention is off: the one of the
// dictation being recognised, and a failed dictation's recording kept for its
// history entry until the next dictation ends. Each is named in a marker file
// in the recordings folder, so that the next start deletes exactly those when
// the run ended (a quit, a kill, a crash) before it could.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::history {

inline constexpr std::string_view kDiscardMarkerName = ".discard-at-next-start";

class DiscardMarker {
 public:
  // Names the recording in its folder's marker; a failed write is logged.
  void mark(const std::filesystem::path& recording);
  // Takes the name out again (the file was removed, or is wanted after all).
  void unmark(const std::filesystem::path& recording);

 private:
  void write(const std::filesystem::path& folder);

  std::mutex mutex_;
  std::set<std::filesystem::path> marked_;
};

// At start: deletes the recordings the marker names, then the marker. Only
// plain recording names directly in the folder are taken. The number deleted.
Result<std::size_t> discard_marked_recordings(const std::filesystem::path& recordings_dir);

}  // namespace parlavo::history
