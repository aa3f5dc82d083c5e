/*
 * Replaces files in one step and reads regular files up to a byte bound. A write fills a temporary
 * file beside the target and renames it over the target, so readers find either the old content or
 * the new. A read starts at RegularFile::open and goes on with read_all or, for a parser, with
 * stream and then stream_failure. Both ways consume the same descriptor from its current position,
 * so use one of them per opened file.
 */
#include "runtime/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace parlavo::runtime {
namespace {

// The writer and remove_stale_temporaries share this mark: "a.json" is first written as
// "a.json.tmp-" plus six characters.
constexpr std::string_view kTemporaryMark = ".tmp-";

std::string errno_text(int error) { return std::system_category().message(error); }

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const auto written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    // write may take fewer bytes than asked, so the loop goes on with the rest.
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The rename changes the folder, so a power failure may undo it until the folder is synced. A
// failure here is ignored because the new file is already in place.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("cannot create " + folder.string() + ": " + ec.message());

  // In the target's own folder because rename cannot cross file systems.
  std::string pattern = (folder / (path.filename().string() + std::string(kTemporaryMark) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return fail("cannot create a temporary file in " + folder.string() + ": " + errno_text(errno));

  // The first failure is kept and skips the later steps except close, which must still free the
  // descriptor. fsync comes before rename, or a crash could leave the target's name on data that
  // never reached the disk.
  auto status = write_all(fd, content);
  if (status && ::fsync(fd) != 0) status = fail(errno_text(errno));
  if (::close(fd) != 0 && status) status = fail(errno_text(errno));
  if (status && ::rename(name.data(), path.c_str()) != 0) status = fail(errno_text(errno));
  if (!status) {
    ::unlink(name.data());
    return fail("cannot write " + path.string() + ": " + status.error().message);
  }
  sync_folder(folder);
  return {};
}

namespace {

std::unexpected<ReadFailure> refused(ReadRefusal refusal, const std::filesystem::path& path, std::string_view why) {
  return std::unexpected(ReadFailure{refusal, std::string(why), path.string() + ": " + std::string(why)});
}

std::string kind_text(mode_t mode) {
  if (S_ISDIR(mode)) return "not a regular file (a folder)";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  return "not a regular file";
}

// A size within the bound is left out, which lets stream_failure pass 0 for a size it does not
// know. With a bound of 2048, 3000 gives "larger than 2 KiB (3000 bytes)" and 0 gives "larger than
// 2 KiB".
std::string too_large_text(std::uint64_t size, std::uint64_t max_bytes) {
  return "larger than " + byte_bound_text(max_bytes) + (size > max_bytes ? " (" + std::to_string(size) + " bytes)" : "");
}

// Reads into `into` what is there, retrying an interrupted read; -1 with
// errno on an error.
ssize_t read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    const auto got = ::read(fd, into, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

// Hands the parser the file a block at a time, and one byte past the bound
// at most, so over_bound() can tell a file that ended from one cut off.
class RegularFile::Buffer final : public std::streambuf {
 public:
  Buffer(int fd, std::uint64_t max_bytes) : fd_(fd), max_bytes_(max_bytes) {}
  bool over_bound() const { return read_ > max_bytes_; }
  const std::optional<int>& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (over_bound() || error_) return traits_type::eof();
    // With a bound of 10, a 10-byte file is read with room for 11, then with room for 1, which
    // returns 0: a plain end. If the file has grown to 11 bytes, read_ becomes 11 and over_bound()
    // holds.
    const auto room = std::min<std::uint64_t>(block_.size(), max_bytes_ + 1 - read_);
    const auto got = read_some(fd_, block_.data(), static_cast<std::size_t>(room));
    if (got < 0) error_ = errno;
    if (got <= 0) return traits_type::eof();
    read_ += static_cast<std::uint64_t>(got);
    // Past the bound the stream ends: the byte over it is never parsed.
    if (over_bound()) return traits_type::eof();
    setg(block_.data(), block_.data(), block_.data() + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int fd_;
  std::uint64_t max_bytes_;
  std::uint64_t read_ = 0;
  std::optional<int> error_;
  std::array<char, 64 * 1024> block_{};
};

FileRead<RegularFile> RegularFile::open(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: the open itself never waits for a FIFO's writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    return refused(error == ENOENT ? ReadRefusal::Missing : ReadRefusal::Failed, path, errno_text(error));
  }
  struct stat status{};
  // Asks the descriptor, not the path, so the checks hold for the file that is read even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) {
    // Saved first, as close may change errno.
    const int error = errno;
    ::close(fd);
    return refused(ReadRefusal::Failed, path, errno_text(error));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return refused(ReadRefusal::NotRegular, path, kind_text(status.st_mode));
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  if (size > max_bytes) {
    ::close(fd);
    return refused(ReadRefusal::TooLarge, path, too_large_text(size, max_bytes));
  }
  // Clears O_NONBLOCK, which was needed for the open alone.
  if (::fcntl(fd, F_SETFL, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return refused(ReadRefusal::Failed, path, errno_text(error));
  }
  return RegularFile(path, fd, size, max_bytes);
}

RegularFile::RegularFile(std::filesystem::path path, int fd, std::uint64_t size, std::uint64_t max_bytes)
    : path_(std::move(path)), fd_(fd), size_(size), max_bytes_(max_bytes) {}

// The -1 keeps the source's destructor from closing the descriptor. The buffer's copy of the
// number stays right, since the descriptor itself does not change.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      max_bytes_(other.max_bytes_),
      buffer_(std::move(other.buffer_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    max_bytes_ = other.max_bytes_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

FileRead<std::string> RegularFile::read_all() {
  // Sized by what fstat said, grown only if the file grew since.
  std::string bytes(static_cast<std::size_t>(std::min(size_, max_bytes_) + 1), '\0');
  std::size_t filled = 0;
  for (;;) {
    // With size_ 100 and a bound of 1000 the buffer starts at 101 bytes, and the spare byte lets
    // an unchanged file end without growth. A grown file takes it to 202, 404, 808 and then 1001;
    // filling that means too large.
    if (filled == bytes.size()) {
      if (filled > max_bytes_) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes_ + 1, bytes.size() * 2ULL)));
    }
    const auto got = read_some(fd_, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return refused(ReadRefusal::Failed, path_, errno_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_bytes_) return refused(ReadRefusal::TooLarge, path_, too_large_text(filled, max_bytes_));
  bytes.resize(filled);
  return bytes;
}

// Later calls return the same buffer, which holds the position and byte count. This object owns it
// and must outlive the parser.
std::streambuf& RegularFile::stream() {
  if (!buffer_) buffer_ = std::make_unique<Buffer>(fd_, max_bytes_);
  return *buffer_;
}

bool RegularFile::over_bound() const { return buffer_ && buffer_->over_bound(); }

// To be asked once the parser is done, because the stream shows it a read error or a passed bound
// as a plain end of file.
std::optional<ReadFailure> RegularFile::stream_failure() const {
  if (over_bound()) return refused(ReadRefusal::TooLarge, path_, too_large_text(0, max_bytes_)).error();
  if (buffer_ && buffer_->error()) return refused(ReadRefusal::Failed, path_, errno_text(*buffer_->error())).error();
  return std::nullopt;
}

FileRead<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto file = RegularFile::open(path, max_bytes);
  if (!file) return std::unexpected(file.error());
  return file->read_all();
}

std::string byte_bound_text(std::uint64_t bytes) {
  constexpr std::array<std::string_view, 4> units{"bytes", "KiB", "MiB", "GiB"};
  std::size_t unit = 0;
  // Climbs while the number divides evenly, so the text stays exact: 2048 gives "2 KiB", 1536
  // stays "1536 bytes". The test against 1024 keeps 0 at "0 bytes".
  while (unit + 1 < units.size() && bytes >= 1024 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + std::string(units[unit]);
}

// Must not run during a write to the same path: it would delete that write's temporary file, and
// the rename would fail.
void remove_stale_temporaries(const std::filesystem::path& path) {
  std::error_code ec;
  const auto prefix = path.filename().string() + std::string(kTemporaryMark);
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace parlavo::runtime
