#pragma once

#include <filesystem>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::model_checksum {

// The SHA-256 of a file's contents as 64 lower-case hex digits.
Result<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace parlavo::model_checksum
