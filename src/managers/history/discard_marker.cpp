/*
 * Keeps a text file in the recordings folder that names, one a line, the recordings still to be
 * deleted. mark and unmark change a set in memory under the mutex and, when the set really
 * changed, have write replace the whole file. discard_marked_recordings reads the file back and
 * deletes what it names. It has to run before the first mark of a run, because write puts down
 * only the names this run has marked.
 */
#include "managers/history/discard_marker.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "managers/history/file_names.hpp"
#include "managers/history/log_targets.hpp"
#include "runtime/file_io.hpp"
#include "runtime/log.hpp"

namespace parlavo::history {

namespace fs = std::filesystem;

namespace {

// A name a line, each some thirty bytes: room for a million recordings.
constexpr std::uint64_t kMaxDiscardMarkerBytes = 32 * 1024 * 1024;

// Only a name the recorder makes: nothing that could reach outside the folder.
bool plain_recording_name(std::string_view name) {
  if (!name.starts_with("parlavo-") || !name.ends_with(".wav")) return false;
  // The prefix and the suffix cannot overlap, so the name has at least 12 characters and the
  // subtraction cannot wrap: parlavo-1700.wav has 16, which leaves the 4 digits 1700.
  const auto digits = name.substr(8, name.size() - 12);
  return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

void DiscardMarker::mark(const fs::path& recording) {
  std::lock_guard lock(mutex_);
  if (!marked_.insert(recording).second) return;
  write(recording.parent_path());
}

void DiscardMarker::unmark(const fs::path& recording) {
  std::lock_guard lock(mutex_);
  if (marked_.erase(recording) == 0) return;
  write(recording.parent_path());
}

// The caller holds mutex_ until the file is written, so the file cannot fall behind a later change
// of the set.
void DiscardMarker::write(const fs::path& folder) {
  const fs::path marker = folder / kDiscardMarkerName;
  std::string names;
  for (const auto& path : marked_)
    if (path.parent_path() == folder) names += path.filename().string() + "\n";
  std::error_code ec;
  if (names.empty()) {
    fs::remove(marker, ec);
    if (ec) history_log()->warn("Could not remove {}: {}", quoted(marker), ec.message());
    return;
  }
  // Written beside and renamed over, so a kill mid-write leaves the old list.
  fs::path staged = marker;
  staged += ".tmp";
  {
    // The inner scope closes the stream before the rename, and the flush brings a full disk to
    // light while the old marker is still in place.
    std::ofstream out(staged, std::ios::binary | std::ios::trunc);
    out << names;
    out.flush();
    if (!out) {
      history_log()->warn("Could not write {}: the recording is removed only while this run lasts", quoted(marker));
      fs::remove(staged, ec);
      return;
    }
  }
  fs::rename(staged, marker, ec);
  if (ec) {
    history_log()->warn("Could not write {}: {}", quoted(marker), ec.message());
    fs::remove(staged, ec);
  }
}

Result<std::size_t> discard_marked_recordings(const fs::path& recordings_dir) {
  const fs::path marker = recordings_dir / kDiscardMarkerName;
  std::error_code ec;
  auto text = runtime::read_regular_file(marker, kMaxDiscardMarkerBytes);
  if (!text && text.error().refusal == runtime::ReadRefusal::Missing) return std::size_t{0};
  if (!text) return fail(fmt::format("{} cannot be read: {}", quoted(marker), text.error().reason));
  std::size_t deleted = 0;
  std::istringstream in(*text);
  std::string name;
  while (std::getline(in, name)) {
    if (!plain_recording_name(name)) continue;
    const fs::path path = recordings_dir / name;
    std::error_code removed;
    // A file that is already gone gives false without an error, so it is neither counted nor
    // logged.
    if (fs::remove(path, removed)) {
      ++deleted;
      history_log()->info("Deleted {}: the last run kept it only while it lasted, as Keep recordings is off", name);
    } else if (removed) {
      history_log()->error("Failed to delete the recording {}: {}", name, removed.message());
    }
  }
  fs::remove(marker, ec);
  if (ec) return fail(fmt::format("{} cannot be removed: {}", quoted(marker), ec.message()));
  return deleted;
}

}  // namespace parlavo::history
