/*
 * Keeps a model's checksum in a small text file beside the model; reading, writing and removal all
 * get its name from recorded_checksum_path. Reading and writing share checksum_word, so both
 * insist on 64 hex digits and yield lower case. Writing fills a temporary file and renames it over
 * the record, so a reader meets the old record or the new one.
 */
#include "engine/transcribe/checksum/recorded_checksum.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace parlavo::model_checksum {
namespace {

namespace fs = std::filesystem;

// A record is one short line; anything longer is not one.
constexpr std::size_t kMaxRecordBytes = 4096;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first word of `text` when it is exactly 64 hexadecimal digits, in
// lower case.
std::optional<std::string> checksum_word(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size() && is_space(text[begin])) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !is_space(text[end])) ++end;
  const auto word = text.substr(begin, end - begin);
  if (word.size() != 64) return std::nullopt;
  std::string checksum;
  for (char c : word) {
    if (!is_hex_digit(c)) return std::nullopt;
    checksum.push_back(lower(c));
  }
  return checksum;
}

// Reads errno, so it must run before another call can change it.
std::string system_error(const fs::path& path) { return path.string() + ": " + std::strerror(errno); }

// write may accept only part of the text, so the loop drops what was taken and sends the rest.
Status write_all(int fd, std::string_view text, const fs::path& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(system_error(path));
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

fs::path recorded_checksum_path(const fs::path& model) { return fs::path(model) += ".sha256"; }

Result<std::optional<std::string>> read_recorded_checksum(const fs::path& model) {
  const auto path = recorded_checksum_path(model);
  std::error_code error;
  // Checks the link itself: a dangling symlink counts as a record and then fails to open.
  if (!fs::exists(fs::symlink_status(path, error))) return std::optional<std::string>();
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(system_error(path));
  // The extra byte exposes an oversized file: 4097 bytes read means it is too long.
  std::string text(kMaxRecordBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return fail(system_error(path));
  text.resize(static_cast<std::size_t>(in.gcount()));
  auto checksum = text.size() <= kMaxRecordBytes ? checksum_word(text) : std::nullopt;
  if (!checksum) return fail(path.string() + " holds no checksum");
  return std::optional<std::string>(std::move(*checksum));
}

Status record_checksum(const fs::path& model, std::string_view sha256) {
  const auto checksum = checksum_word(sha256);
  // checksum_word skips surrounding blanks; comparing sizes refuses them here, such as a digest
  // with a trailing newline.
  if (!checksum || checksum->size() != sha256.size()) return fail("not a SHA-256 checksum: " + std::string(sha256));
  const auto path = recorded_checksum_path(model);
  // Staging in the same directory keeps the rename within one file system. mkstemp replaces the
  // X's in place.
  std::string staging = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(staging.data());
  if (fd < 0) return fail(system_error(path));
  Status written = write_all(fd, *checksum + "  " + model.filename().string() + "\n", staging);
  // mkstemp gives access to the owner alone, hence fchmod. fsync comes before the rename so the
  // final name does not appear ahead of its data.
  if (written && (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0)) written = fail(system_error(staging));
  // Closes even after a failure, but keeps the first error.
  if (::close(fd) != 0 && written) written = fail(system_error(staging));
  if (written && ::rename(staging.c_str(), path.c_str()) != 0) written = fail(system_error(path));
  if (!written) ::unlink(staging.c_str());
  return written;
}

Status forget_checksum(const fs::path& model) {
  const auto path = recorded_checksum_path(model);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(system_error(path));
  return {};
}

}  // namespace parlavo::model_checksum
