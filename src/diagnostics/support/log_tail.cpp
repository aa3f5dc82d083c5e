#include "diagnostics/support/log_tail.hpp"

#include <fstream>

#include "diagnostics/crash/report.hpp"
#include "diagnostics/support/message.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::diagnostics::support {

std::string shape_log_tail(std::string chunk, bool started_inside) {
  if (started_inside) {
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
  for (std::size_t skipped = 0; skipped < count - kLogTailChars; ++skipped) last = text::decode_next(text, pos);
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
  std::ifstream in(*log_dir / kLogFileName, std::ios::binary);
  if (!in) {
    logger->warn("support: the log could not be read");
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const auto length = static_cast<std::streamoff>(in.tellg());
  if (length < 0) {
    logger->warn("support: the log could not be read");
    return std::nullopt;
  }
  const std::streamoff start = length >= static_cast<std::streamoff>(kLogTailBytes) ? length - static_cast<std::streamoff>(kLogTailBytes) : 0;
  in.seekg(start);
  std::string bytes(static_cast<std::size_t>(length - start), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!in) {
    logger->warn("support: the log could not be read");
    return std::nullopt;
  }
  auto tail = shape_log_tail(text::to_valid_utf8(bytes), length > static_cast<std::streamoff>(kLogTailBytes));
  if (tail.empty()) return std::nullopt;
  return tail;
}

}  // namespace parlavo::diagnostics::support
