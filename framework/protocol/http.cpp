/*
 * Provides header lookup, ownership of a file descriptor and the measuring and reading of answer
 * bodies. A body is a sequence of text and file slices; content_length() adds up their sizes
 * without touching the file, and read_body() uses that sum to reserve its buffer before joining
 * the parts in order.
 */
#include "framework/protocol/http.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace parlavo::fw {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Grows "out" by the slice's length and fills the new space in place. pread takes an explicit
// offset and leaves the descriptor's own position alone, so answers sharing one file do not
// disturb each other.
Status append_slice(int fd, FileSlice slice, std::string& out) {
  const auto start = out.size();
  out.resize(start + slice.length);
  std::uint64_t done = 0;
  while (done < slice.length) {
    const auto got = ::pread(fd, out.data() + start + done, slice.length - done,
                             static_cast<off_t>(slice.offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::system_category().message(errno));
    // Zero means end of file. The file is shorter than the slice claims, and without this exit the
    // loop would never finish.
    if (got == 0) return fail("the file ended early");
    done += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, assigning an object to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t HttpResponse::content_length() const {
  std::uint64_t total = 0;
  for (const auto& part : body) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      total += text->size();
    } else {
      total += std::get<FileSlice>(part).length;
    }
  }
  return total;
}

Result<std::string> read_body(const HttpResponse& response) {
  std::string out;
  out.reserve(response.content_length());
  for (const auto& part : response.body) {
    if (const auto* text = std::get_if<std::string>(&part)) {
      out += *text;
      continue;
    }
    // Checked only when a slice is reached, so a body of text alone needs no file.
    if (!response.file || !*response.file) return fail("the answer has no file to read");
    if (auto read = append_slice(response.file->get(), std::get<FileSlice>(part), out); !read) {
      return std::unexpected(read.error());
    }
  }
  return out;
}

}  // namespace parlavo::fw
