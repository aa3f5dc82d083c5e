#pragma once
// The SHA-256 side of a download: the checksum published beside a tier's
// file, and the check of a finished file against it.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "managers/model/cancellation.hpp"
#include "runtime/error.hpp"

namespace parlavo::model {

// Why the checksum of a tier could not be obtained.
enum class ChecksumFailure { Unreachable, Unreadable };

// "checksum_unreachable" / "checksum_unreadable".
std::string_view to_text(ChecksumFailure failure);

struct ChecksumFetch {
  std::string address;  // the tier's download address + ".sha256"
  std::string tier_id;
  std::chrono::milliseconds timeout{30000};
  bool allow_loopback_http = false;
  // A larger answer is not a checksum file.
  std::size_t max_bytes = 4096;
  std::optional<CancellationToken> cancel;
};

// Fetches the checksum file without following redirects and takes its first
// word. Gives the checksum in lower case. A cancel during the fetch gives
// Unreachable; the caller tells the two apart by its token.
std::expected<std::string, ChecksumFailure> fetch_tier_checksum(const ChecksumFetch& fetch);

// The first white-space-separated word of `text` when it is exactly 64
// hexadecimal digits, lower-cased; none otherwise.
std::optional<std::string> parse_checksum_text(std::string_view text);

// SHA-256 of a file as 64 lower-case hexadecimal digits, read in blocks of
// 65,536 bytes.
Result<std::string> sha256_file(const std::filesystem::path& path);

// Checks the finished partial file against `expected` (no expected checksum:
// success without reading). Removes the partial file when the check fails.
Status verify_sha256(const std::filesystem::path& partial, const std::optional<std::string>& expected,
                     std::string_view model_id);

}  // namespace parlavo::model
