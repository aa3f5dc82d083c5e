/*
 * Turns the outcome of each write into at most one raised or dismissed card. write_done asks
 * folder_fault for the cause, builds the matching card and remembers its id in the slot for that
 * kind of write. The next success empties the slot and dismisses that id. The slots are shared
 * between threads under the mutex, while raise and dismiss are called after it is released.
 */
#include "notices/save_failure_notices.hpp"

#include <sys/statvfs.h>

#include <string_view>

#include "runtime/log.hpp"

namespace parlavo::notices {

namespace {

// Below this a file system counts as full: a recording or a database page
// that failed to fit would not fit either.
constexpr unsigned long long kNearlyFullBytes = 1ULL << 20;

// A plain, case-sensitive substring search, so the texts must match the wording of the system and
// SQLite messages exactly.
bool says(const Error& error, std::initializer_list<std::string_view> texts) {
  for (auto text : texts)
    if (error.message.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace

std::optional<FolderFault> folder_fault(const std::filesystem::path& folder, const Error& error) {
  // The error text is tried first because it describes the write that failed; the file system may
  // have changed since then.
  if (says(error, {"Read-only file system", "readonly database"})) return FolderFault::ReadOnly;
  if (says(error, {"No space left on device", "Disk quota exceeded", "database or disk is full"}))
    return FolderFault::Full;
  struct statvfs fs{};
  // When the file system cannot be queried, for instance because the folder is gone, no folder
  // fault is reported.
  if (::statvfs(folder.c_str(), &fs) != 0) return std::nullopt;
  if ((fs.f_flag & ST_RDONLY) != 0) return FolderFault::ReadOnly;
  // f_bavail counts blocks open to unprivileged users, in units of f_frsize. 200 blocks of 4096
  // bytes are 819200, below 1048576, so that counts as full.
  if (static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize < kNearlyFullBytes) return FolderFault::Full;
  return std::nullopt;
}

Notice save_failure_notice(const std::filesystem::path& folder, FolderFault fault) {
  return Notice::make(NoticeLevel::Warning, "notice.cannotSaveTitle",
                      fault == FolderFault::Full ? "notice.cannotSaveFull" : "notice.cannotSaveReadOnly",
                      {{"folder", folder.string()}});
}

Notice history_failure_notice(const std::filesystem::path& db, const Error& error) {
  return Notice::make(NoticeLevel::Warning, "notice.historyNotKeptTitle", "notice.historyNotKept",
                      {{"file", db.string()}, {"reason", error.message}});
}

Notice settings_failure_notice(const std::filesystem::path& file, const Error& error) {
  // The card names the file itself; the reason is what the system said.
  std::string_view reason = error.message;
  const std::string own_prefix = "cannot write " + file.string() + ": ";
  // The prefix must equal the writer's message to the letter; with any other wording the whole
  // message stays as the reason.
  if (reason.starts_with(own_prefix)) reason.remove_prefix(own_prefix.size());
  return Notice::make(NoticeLevel::Warning, "notice.settingsNotSavedTitle", "notice.settingsNotSaved",
                      {{"file", file.string()}, {"reason", std::string(reason)}});
}

SaveFailureNotices::SaveFailureNotices(std::filesystem::path folder, Outlets outlets)
    : folder_(std::move(folder)), outlets_(std::move(outlets)) {}

void SaveFailureNotices::write_done(SaveKind kind, const Status& outcome) {
  // The enum value is the index, so a new SaveKind also needs a larger raised_ array.
  auto& raised = raised_[static_cast<std::size_t>(kind)];
  std::optional<Notice> raise;
  std::optional<std::uint32_t> dismiss;
  {
    // is_up is called with this mutex held, so it must not lead back into write_done.
    std::lock_guard lock(mutex_);
    if (outcome) {
      // Taking the id out and clearing the slot in one step means a second success in a row
      // dismisses nothing.
      dismiss = std::exchange(raised, std::nullopt);
    } else if (!raised || !outlets_.is_up || !outlets_.is_up(*raised)) {
      if (auto fault = folder_fault(folder_, outcome.error())) {
        raise = save_failure_notice(folder_, *fault);
      } else if (kind == SaveKind::HistoryRow) {
        raise = history_failure_notice(folder_ / "history.db", outcome.error());
      } else if (kind == SaveKind::Settings) {
        raise = settings_failure_notice(folder_ / "settings_store.json", outcome.error());
      }
      // A recording that fails for another reason leaves raise empty, and the slot stays as it
      // was.
      if (raise) raised = raise->id;
    }
  }
  // Outside the lock, so these two outlets may take locks of their own or report another write.
  if (raise && outlets_.raise) outlets_.raise(std::move(*raise));
  if (dismiss && outlets_.dismiss) outlets_.dismiss(*dismiss);
}

}  // namespace parlavo::notices
