/*
 * Replaces the installation folder with a package's content and starts the new program.
 * install_package prepares everything in sibling folders, so the live folder changes only through
 * exchange(), which also undoes the change. The restart callback runs after the swap and is not
 * expected to return on success; the ".old" folder is therefore still there afterwards and is left
 * to remove_previous_installation.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/log.hpp"
#include "updater/package.hpp"

namespace parlavo::updater {

namespace {

// Appends to the last name instead of adding a component: "/opt/app" with ".new" gives
// "/opt/app.new". The folder must come without a trailing slash, or the result would lie inside
// it.
std::filesystem::path beside(const std::filesystem::path& dir, std::string_view suffix) {
  auto out = dir;
  out += suffix;
  return out;
}

std::string os_error(int error) { return std::strerror(error); }

// Both paths must exist on the same file system; they trade places in one step, so neither name is
// missing in between.
Status exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    return fail(fmt::format("cannot swap {} and {}: {}", a.string(), b.string(), os_error(errno)));
  }
  return {};
}

void remove_tree(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) log::get("parlavo_app_lib::updater")->warn("cannot remove {}: {}", dir.string(), ec.message());
}

Status check_executable(const std::filesystem::path& file) {
  struct stat info {};
  // lstat does not follow links, so a symbolic link in the program's place is refused as well.
  if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail(fmt::format("the package has no program {}", std::string(kExecutableName)));
  }
  if ((info.st_mode & S_IXUSR) == 0) return fail(fmt::format("the package's {} is not executable", file.string()));
  return {};
}

}  // namespace

Status install_package(const std::filesystem::path& zip, const std::filesystem::path& install_dir,
                       const Restart& restart) {
  const auto fresh = beside(install_dir, ".new");
  const auto previous = beside(install_dir, ".old");
  // Leftovers go first: extract_package insists on creating its folder itself, and the later
  // rename to ".old" would fail on a folder that is not empty.
  remove_tree(fresh);
  remove_tree(previous);
  if (auto extracted = extract_package(zip, fresh); !extracted) {
    remove_tree(fresh);
    return extracted;
  }
  if (auto checked = check_executable(fresh / kExecutableName); !checked) {
    remove_tree(fresh);
    return checked;
  }
  if (auto swapped = exchange(fresh, install_dir); !swapped) {
    remove_tree(fresh);
    return swapped;
  }
  // "<dir>.new" now holds the old installation.
  if (::rename(fresh.c_str(), previous.c_str()) != 0) {
    const auto error = fmt::format("cannot keep the old installation: {}", os_error(errno));
    // Only after a successful swap back does ".new" hold the new version and may be deleted; until
    // then it is the old installation.
    if (exchange(fresh, install_dir)) remove_tree(fresh);
    return fail(error);
  }
  log::get("parlavo_app_lib::updater")->info("update installed; restarting into the new version");
  auto started = restart(install_dir / kExecutableName);
  // Only a start that failed comes back here: the old installation returns.
  const auto message = started ? std::string("the new version did not start") : started.error().message;
  // After this swap ".old" holds the version that did not start, which is what gets removed below.
  if (auto back = exchange(previous, install_dir); !back) {
    return fail(fmt::format("{}; and the old installation could not be put back: {}", message, back.error().message));
  }
  remove_tree(previous);
  return fail(message);
}

Status exec_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers borrow from arguments, which outlives the call; execv does not change the
  // strings, hence the const_cast.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return fail(fmt::format("cannot start {}: {}", executable.string(), os_error(errno)));
}

void remove_previous_installation(const std::filesystem::path& install_dir) {
  const auto previous = beside(install_dir, ".old");
  std::error_code ec;
  if (std::filesystem::exists(previous, ec)) remove_tree(previous);
}

std::filesystem::path running_installation_dir() {
  std::error_code ec;
  const auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  // An empty path means that the link could not be resolved, so callers have to test for it.
  return ec ? std::filesystem::path{} : exe.parent_path();
}

}  // namespace parlavo::updater
