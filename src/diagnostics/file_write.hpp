#pragma once
// Whole-file reads and writes of the diagnostics files. A write goes to a
// temporary name in the same folder (never "*.json") and is renamed into
// place, so readers see the old file or the new one, never a part.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::diagnostics {

Status write_file_replacing(const std::filesystem::path& path, std::string_view content);
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace parlavo::diagnostics
