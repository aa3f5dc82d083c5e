#pragma once
// Requests and answers of the framework's page and `asset` protocols, free of
// the web view that carries them: the host copies a request in and turns the
// answer into its own response object.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::fw {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of header `name`, compared without regard to case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string path;  // the address's path, query and fragment, still percent-encoded
  Headers headers;
};

// An open file descriptor, closed when the last answer that reads it is gone.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Bytes [offset, offset + length) of the answer's file.
struct FileSlice {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Literal bytes or a piece of the answer's file; a body is a sequence of them
// so that a whole file, one range and a multipart answer share one shape and
// no file is copied into memory before the host reads it.
using BodyPart = std::variant<std::string, FileSlice>;

struct HttpResponse {
  int status = 200;
  std::string mime;  // the Content-Type value
  Headers headers;   // everything but Content-Type and Content-Length
  std::vector<BodyPart> body;
  std::shared_ptr<const UniqueFd> file;  // read by the FileSlice parts

  std::uint64_t content_length() const;
};

// The whole body in memory, the file slices read with pread.
Result<std::string> read_body(const HttpResponse& response);

}  // namespace parlavo::fw
