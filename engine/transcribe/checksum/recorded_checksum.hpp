#pragma once

// The SHA-256 recorded beside a model file by whoever made it trustworthy:
// the model builder that wrote it, or the download that checked it. It lives
// in "<model file>.sha256", one line as sha256sum writes it
// ("<64 hex digits>  <file name>"), and the engine compares the model file
// with it before using the file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::model_checksum {

std::filesystem::path recorded_checksum_path(const std::filesystem::path& model);

// The checksum recorded beside `model`, in lower case; none when nothing is
// recorded. A record that cannot be read, or whose first word is not 64
// hexadecimal digits, is an error.
Result<std::optional<std::string>> read_recorded_checksum(const std::filesystem::path& model);

// Records `sha256` (64 hexadecimal digits) beside `model`. The record
// appears complete or not at all.
Status record_checksum(const std::filesystem::path& model, std::string_view sha256);

// Removes the record beside `model`; no record is no error.
Status forget_checksum(const std::filesystem::path& model);

}  // namespace parlavo::model_checksum
