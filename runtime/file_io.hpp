#pragma once
// File operations for the small files the program keeps: settings, window
// state, markers.

#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::runtime {

// Replaces `path` with `content` so that a crash at any moment leaves either
// the old or the new file: a temporary file in the same folder (mode 0600),
// flushed to the disk, renamed over the target, the folder flushed too.
// Creates missing parent folders.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The whole file; an error names the path and the reason.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Removes temporary files a crashed write left beside `path`.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace parlavo::runtime
