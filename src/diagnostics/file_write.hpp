#pragma once
// Whole-file reads and writes of the diagnostics files. A write goes to a
// temporary name in the same folder (never "*.json") and is renamed into
// place, so readers see the old file or the new one, never a part.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::diagnostics {

Status write_file_replacing(const std::filesystem::path& path, std::string_view content);
// A regular file of at most `max_bytes`, read once; none for anything else
// (runtime::read_regular_file tells why).
std::optional<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// The bounds of the diagnostics files: a day's counters, the running
// marker, one crash report (a message, a location and a backtrace).
inline constexpr std::uint64_t kMaxSmallRecordBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxCrashReportBytes = 1024 * 1024;

}  // namespace parlavo::diagnostics
