#pragma once
// The tail of the application log that goes along with a support message or
// a crash report: from the last 64 KiB of "parlavo.log", starting at a line
// start, at most 12,000 characters, scrubbed like a crash report.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::diagnostics::support {

inline constexpr std::string_view kLogFileName = "parlavo.log";
inline constexpr std::uintmax_t kLogTailBytes = 65'536;
inline constexpr std::size_t kLogTailChars = 12'000;

// None when the directory is unknown, the log cannot be read, or nothing is
// left; each logs why.
std::optional<std::string> read_log_tail(const Result<std::filesystem::path>& log_dir);

// Steps after the read: `chunk` is the decoded text from the read position,
// `started_inside` whether the read began after the file's start.
std::string shape_log_tail(std::string chunk, bool started_inside);

}  // namespace parlavo::diagnostics::support
