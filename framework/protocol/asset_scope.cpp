/*
 * Keeps allow and deny entries and opens files against them. add() resolves a path before storing
 * it; open() checks the requested text, resolves the folder, matches the entries and only then
 * opens the file. The mutex guards both lists, exclusively for adding and shared for matching, and
 * is not held during file-system calls.
 */
#include "framework/protocol/asset_scope.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

namespace parlavo::fw {
namespace {

std::unexpected<ScopeRefusal> refused(std::string reason) {
  return std::unexpected(ScopeRefusal{ScopeRefusal::Kind::Refused, std::move(reason)});
}

Result<std::string> canonical(const std::string& path) {
  // Given a null buffer, realpath allocates the result, so free must release it.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(std::system_category().message(errno));
  return std::string(resolved.get());
}

bool is_within(std::string_view folder, std::string_view ancestor) {
  if (folder == ancestor) return true;
  // Root needs its own case because it already ends in the slash that the test below looks for
  // after the ancestor.
  if (ancestor == "/") return true;
  // The slash test keeps "/data/rec" from covering "/data/recent" while still covering
  // "/data/rec/a".
  return folder.size() > ancestor.size() && folder.starts_with(ancestor) && folder[ancestor.size()] == '/';
}

template <class Entries>
bool matches(const Entries& entries, std::string_view folder, std::string_view file) {
  return std::ranges::any_of(entries, [&](const auto& entry) {
    switch (entry.depth) {
      case ScopeDepth::Self: return file == entry.path;
      case ScopeDepth::DirectChildren: return folder == entry.path || file == entry.path;
      case ScopeDepth::Recursive: return is_within(folder, entry.path) || file == entry.path;
    }
    return false;
  });
}

}  // namespace

Status AssetScope::allow(const std::filesystem::path& path, ScopeDepth depth) { return add(allowed_, path, depth); }

Status AssetScope::deny(const std::filesystem::path& path, ScopeDepth depth) { return add(denied_, path, depth); }

Status AssetScope::add(std::vector<Entry>& list, const std::filesystem::path& path, ScopeDepth depth) {
  auto resolved = canonical(path.string());
  if (!resolved) return fail(path.string() + ": " + resolved.error().message);
  const std::unique_lock lock(mutex_);
  list.push_back({std::move(*resolved), depth});
  return {};
}

std::expected<OpenedFile, ScopeRefusal> AssetScope::open(std::string_view path) const {
  // Taking unsigned char matters: UTF-8 bytes above 0x7f would be negative as signed char and
  // count as control characters.
  if (std::ranges::any_of(path, [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return refused("control character in the path");
  }
  if (!path.starts_with('/')) return refused("not an absolute path");
  // Walks from slash to slash: "/a/../b" yields "a", then "..", and is refused there.
  for (std::size_t at = 0; at < path.size();) {
    const auto end = std::min(path.find('/', at + 1), path.size());
    const auto component = path.substr(at + 1, end - at - 1);
    if (component == "." || component == "..") return refused("relative component in the path");
    at = end;
  }

  const auto slash = path.rfind('/');
  const std::string name(path.substr(slash + 1));
  if (name.empty()) return refused("no file name");
  // Only the folder is resolved; the last name stays as written, so a symlink there is met at the
  // open below.
  auto folder = canonical(slash == 0 ? std::string("/") : std::string(path.substr(0, slash)));
  if (!folder) return refused("folder not resolvable: " + folder.error().message);
  const auto file = (*folder == "/" ? "" : *folder) + "/" + name;

  {
    const std::shared_lock lock(mutex_);
    // Deny entries are tested first, so they win over an allow entry for the same path.
    if (matches(denied_, *folder, file)) return refused("denied by the scope");
    if (!matches(allowed_, *folder, file)) return refused("outside the scope");
  }

  // The folder is opened by its canonical name and the file inside it without
  // following a final symlink; O_NONBLOCK keeps a FIFO from stalling the open.
  const UniqueFd dir(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return refused("folder not readable: " + std::system_category().message(errno));
  UniqueFd fd(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    // Saved at once, because later calls may overwrite errno.
    const int error = errno;
    if (error == ENOENT) return std::unexpected(ScopeRefusal{ScopeRefusal::Kind::Missing, "no such file"});
    if (error == ELOOP) return refused("symbolic link");
    return refused(std::system_category().message(error));
  }
  struct stat info {};
  // Asks the descriptor rather than the path, so type and size describe the file actually opened.
  if (::fstat(fd.get(), &info) != 0) return refused(std::system_category().message(errno));
  if (!S_ISREG(info.st_mode)) return refused("not a regular file");
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size), file};
}

}  // namespace parlavo::fw
