#pragma once
// Recording file names as the history stores them.

#include <filesystem>
#include <string_view>

namespace parlavo::history {

// A bare name of a file directly in a folder: not empty, not "." or "..",
// without a separator ('/' or '\\'), drive or root.
bool is_bare_file_name(std::string_view name);

// True when `name` is a bare file name and the file system reports anything
// at folder / name.
bool recording_exists(const std::filesystem::path& folder, std::string_view name);

// A path in double quotes with backslashes and quotes escaped, for log lines.
std::string quoted(const std::filesystem::path& path);

}  // namespace parlavo::history
