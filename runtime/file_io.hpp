#pragma once
// File operations for the files the program keeps: settings, window state,
// markers, reports.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::runtime {

// Replaces `path` with `content` so that a crash at any moment leaves either
// the old or the new file: a temporary file in the same folder (mode 0600),
// flushed to the disk, renamed over the target, the folder flushed too.
// Creates missing parent folders.
Status write_file_atomically(const std::filesystem::path& path, std::string_view content);

// Why a file was not read.
enum class ReadRefusal {
  Missing,     // nothing of that name (a dangling symlink included)
  NotRegular,  // a folder, a FIFO, a device or a socket, after symlinks
  TooLarge,    // more bytes than the reader's bound
  Failed,      // the system refused the open or the read
};

struct ReadFailure {
  ReadRefusal refusal = ReadRefusal::Failed;
  std::string reason;   // "not a regular file (a FIFO)", "larger than 1 MiB", the system's error
  std::string message;  // the path and the reason
};

template <class T>
using FileRead = std::expected<T, ReadFailure>;

// A regular file opened for reading: what every file the program reads goes
// through. A FIFO or a device would hold the reader for as long as its
// writer likes, or never end (/dev/zero), so only a regular file is read,
// judged on the open descriptor (the path may be swapped meanwhile), and
// never past `max_bytes`, however the file grows while it is read.
class RegularFile {
 public:
  static FileRead<RegularFile> open(const std::filesystem::path& path, std::uint64_t max_bytes);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }

  // The rest of the file, up to the bound.
  FileRead<std::string> read_all();

  // The file as a stream for a parser that reads as it goes, so a file that
  // goes wrong early is never read whole. It ends at the end of the file or
  // past the bound, which over_bound() then tells.
  std::streambuf& stream();
  bool over_bound() const;
  // The error of a read that failed inside the stream, if one did.
  std::optional<ReadFailure> stream_failure() const;

 private:
  class Buffer;
  RegularFile(std::filesystem::path path, int fd, std::uint64_t size, std::uint64_t max_bytes);

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::uint64_t max_bytes_ = 0;
  std::unique_ptr<Buffer> buffer_;
};

// The whole of a regular file of at most `max_bytes`, read once.
FileRead<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// "1 MiB", "64 KiB", "1 GiB": a bound as the log lines name it.
std::string byte_bound_text(std::uint64_t bytes);

// Removes temporary files a crashed write left beside `path`.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace parlavo::runtime
