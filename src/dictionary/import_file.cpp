/*
 * Loads a user-chosen file into memory within fixed limits and returns its decoded text or a
 * message to show. The checks run from cheap to costly: location, file type and size by path, then
 * type again on the open descriptor, then a bounded read. Only bytes that pass all of them reach
 * the decoder.
 */
#include "dictionary/import_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "dictionary/import_plan.hpp"
#include "runtime/log.hpp"
#include "text/utf8.hpp"

namespace parlavo::dictionary::dictionary_import {

namespace {

// Compares whole path components, so /data/app contains /data/app/x but not /data/apple/x, which a
// plain string prefix would accept. The folder counts as inside itself. Both paths must already be
// canonical.
bool inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto f = file.begin();
  for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

// Resolving both sides lets a symbolic link or a ".." that leads into the data folder be
// recognised. A file that does not exist yields false here and is reported by the caller's stat.
bool own_storage(const std::filesystem::path& path, const std::optional<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir) return false;
  std::error_code error;
  auto file = std::filesystem::canonical(path, error);
  if (error) return false;
  auto folder = std::filesystem::canonical(*app_data_dir, error);
  if (error) return false;
  return inside(file, folder);
}

std::string os_error(const std::filesystem::path& path, int error) {
  return fmt::format("{}: {}", path.string(), std::strerror(error));
}

// Integer division gives whole units: 5000000 bytes are shown as 4 MB.
std::string too_large(std::uint64_t size) {
  return fmt::format("Die Datei ist {} MB gross; mehr als 2 MB ist keine Wortliste mehr.", size / (1024 * 1024));
}

// A file descriptor closed when it goes out of scope.
struct Descriptor {
  // Negative means the open failed and there is nothing to close. Do not copy this struct: each
  // copy would close the same descriptor.
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> read_import_file(const std::filesystem::path& path,
                                                         const std::optional<std::filesystem::path>& app_data_dir) {
  if (own_storage(path, app_data_dir)) {
    log::get("parlavo_app_lib::commands::dictionary")
        ->warn("dictionary import: ein Pfad in der eigenen Ablage wurde abgelehnt");
    return std::unexpected(std::string("Diese Datei kann nicht importiert werden."));
  }
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error(path, errno));
  // A FIFO or a device would block or never end; a folder cannot be read.
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", path.string()));
  if (static_cast<std::uint64_t>(info.st_size) > kMaxImportBytes)
    return std::unexpected(too_large(static_cast<std::uint64_t>(info.st_size)));
  // Opened without blocking, checked again on the open file (it may have
  // been swapped since), and read to one byte past the limit at most.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(os_error(path, errno));
  if (::fstat(file.fd, &info) != 0) return std::unexpected(os_error(path, errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(fmt::format("{}: not a regular file", path.string()));
  std::string bytes(kMaxImportBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // A read may deliver less than asked for, so each round continues behind the bytes already
    // filled until the end of the file or a full buffer.
    auto got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // A signal interrupted the call before any data arrived; nothing is lost by asking again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(path, errno));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The spare byte in the buffer decides: 2097152 bytes pass, while 2097153 mean the file grew
  // after its size was checked.
  if (filled > kMaxImportBytes) return std::unexpected(too_large(filled));
  // Cuts off the unused zero bytes, which would otherwise be decoded as text.
  bytes.resize(filled);
  return decode(bytes);
}

std::string file_label(const std::filesystem::path& path) {
  auto name = path.filename().string();
  if (name.empty()) return "Datei";
  return text::to_valid_utf8(name);
}

}  // namespace parlavo::dictionary::dictionary_import
