/*
 * Reads the end of the log and trims it from the front to a character limit, at a line start where
 * there is one. read_log_tail picks the byte range, reads it and makes it valid UTF-8;
 * shape_log_tail then drops a broken first line, scrubs the text and cuts it.
 */
#include "diagnostics/support/log_tail.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "diagnostics/crash/report.hpp"
#include "diagnostics/support/message.hpp"
#include "runtime/file_io.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::diagnostics::support {

std::string shape_log_tail(std::string chunk, bool started_inside) {
  if (started_inside) {
    // A read that began inside the file may start mid-line or mid-character, so everything through
    // the first line feed goes; a chunk without one yields nothing.
    const std::size_t feed = chunk.find('\n');
    if (feed == std::string::npos) return {};
    chunk.erase(0, feed + 1);
  }
  // Scrubbed before the cut, so a cut never splits a name it would replace.
  std::string text = crash::scrub(chunk);
  const std::size_t count = text::char_count(text);
  if (count <= kLogTailChars) return text;
  std::size_t pos = 0;
  char32_t last = 0;
  // Decodes past the surplus: of 12,500 characters 500 are skipped, and pos ends at the byte where
  // the 501st starts.
  for (std::size_t skipped = 0; skipped < count - kLogTailChars; ++skipped) last = text::decode_next(text, pos);
  // The cut already sits at a line start; searching on would lose a whole line.
  if (last == U'\n') return text.substr(pos);
  const std::size_t feed = text.find('\n', pos);
  if (feed == std::string::npos) return text.substr(pos);
  return text.substr(feed + 1);
}

std::optional<std::string> read_log_tail(const Result<std::filesystem::path>& log_dir) {
  const auto logger = log::get(kLogTarget);
  if (!log_dir || log_dir->empty()) {
    logger->warn("support: the log directory could not be resolved");
    return std::nullopt;
  }
  // Only the last kLogTailBytes are read, so the log has no bound of its own.
  auto file = runtime::RegularFile::open(*log_dir / kLogFileName, std::numeric_limits<std::uint64_t>::max());
  if (!file) {
    logger->warn("support: the log could not be read");
    return std::nullopt;
  }
  const std::uint64_t length = file->size();
  // With 100,000 bytes reading starts at 34,464. A log within the limit is read from 0, and the
  // comparison keeps the unsigned subtraction from wrapping.
  const std::uint64_t start = length > kLogTailBytes ? length - kLogTailBytes : 0;
  std::string bytes(static_cast<std::size_t>(length - start), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const auto got = ::pread(file->fd(), bytes.data() + filled, bytes.size() - filled,
                             static_cast<off_t>(start + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      logger->warn("support: the log could not be read");
      return std::nullopt;
    }
    if (got == 0) break;  // cut short since it was opened (a rotation)
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  auto tail = shape_log_tail(text::to_valid_utf8(bytes), length > kLogTailBytes);
  if (tail.empty()) return std::nullopt;
  return tail;
}

}  // namespace parlavo::diagnostics::support
