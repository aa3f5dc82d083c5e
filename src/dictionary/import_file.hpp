#pragma once
// Reading the file a bulk import was chosen from: never one of this
// program's own files, only a regular file, at most 2 MiB, decoded as
// UTF-8 or windows-1252.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace parlavo::dictionary::dictionary_import {

inline constexpr std::size_t kMaxImportBytes = 2 * 1024 * 1024;

// The decoded text, or the error text for the front end. `app_data_dir`:
// the program's data folder, when known.
std::expected<std::string, std::string> read_import_file(const std::filesystem::path& path,
                                                         const std::optional<std::filesystem::path>& app_data_dir);

// The file name for the preview and the source of imported entries: the
// last component, U+FFFD for what cannot be shown, "Datei" when none.
std::string file_label(const std::filesystem::path& path);

}  // namespace parlavo::dictionary::dictionary_import
