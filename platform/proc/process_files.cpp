/*
 * Reads a process's symbolic links under /proc to find its program file and whether it holds a
 * pseudo-terminal master. Whatever cannot be read gives nothing or false, not an error.
 */
#include "platform/api/processes.hpp"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <string_view>

namespace parlavo::platform {

std::optional<std::string> read_process_image_path(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // `readlink` cuts a long target without an error, so a full buffer may hold only part of the
  // path and is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

bool holds_pseudo_terminal_master(pid_t pid, const std::string& proc) {
  if (pid <= 0) return false;
  const auto folder = proc + "/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const auto link = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // A target that fills the 64 bytes is longer than both names below, so skipping it loses no
    // match.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    const std::string_view opened(target, static_cast<std::size_t>(n));
    if (opened == "/dev/ptmx" || opened == "/dev/pts/ptmx") {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace parlavo::platform
