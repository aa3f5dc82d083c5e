#include "runtime/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace parlavo::runtime {
namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

std::string errno_text(int error) { return std::system_category().message(error); }

Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const auto written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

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

  std::string pattern = (folder / (path.filename().string() + std::string(kTemporaryMark) + "XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return fail("cannot create a temporary file in " + folder.string() + ": " + errno_text(errno));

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

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string() + ": " + errno_text(errno));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return fail("cannot read " + path.string());
  return std::move(content).str();
}

void remove_stale_temporaries(const std::filesystem::path& path) {
  std::error_code ec;
  const auto prefix = path.filename().string() + std::string(kTemporaryMark);
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace parlavo::runtime
