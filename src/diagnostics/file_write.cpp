/*
 * Puts text in place by filling a sibling file and renaming it over the target, and reads files
 * back whole within a byte limit. Once the temporary file is open, a failed write, close or rename
 * removes it and reports errno's text, so the target keeps its old content.
 */
#include "diagnostics/file_write.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/file_io.hpp"

namespace parlavo::diagnostics {

namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

}  // namespace

Status write_file_replacing(const std::filesystem::path& path, std::string_view content) {
  // The process id tells processes apart and the counter tells calls within one process apart, so
  // two writers of one path do not share a temporary file.
  const auto temp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "-" +
                                          std::to_string(g_temp_counter.fetch_add(1)) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(std::strerror(errno));
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Copied first, because close and unlink may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return fail(error);
    }
    // write may take fewer bytes than asked; the next round goes on from there.
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return fail(error);
  }
  return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto text = runtime::read_regular_file(path, max_bytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace parlavo::diagnostics
