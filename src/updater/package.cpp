/*
 * Unpacks a zip archive into a new folder through libzip. read_entries goes through all names and
 * modes first, so a refused entry stops extract_package before anything is written; write_entry
 * then copies the files one at a time. A single top folder is cut from the names, which is why an
 * Entry keeps its zip index beside its name. After a failure the files already written stay for
 * the caller to remove.
 */
#include "updater/package.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace parlavo::updater {

namespace {

struct ZipCloser {
  // Frees the archive without writing anything back to the file.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct Entry {
  zip_uint64_t index = 0;
  std::string name;  // relative to the extraction root
  bool directory = false;
  mode_t mode = 0644;
};

// The entry's Unix mode, when the archive recorded one.
std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return std::nullopt;
  // The upper 16 bits hold the Unix mode: 0x81ED0000 gives 0100755, a regular file with
  // permissions 0755. Zero there counts as not recorded.
  if (opsys != ZIP_OPSYS_UNIX || (attributes >> 16) == 0) return std::nullopt;
  return static_cast<mode_t>(attributes >> 16);
}

Status check_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return fail(fmt::format("the package holds an absolute path: {}", name));
  std::size_t start = 0;
  // Whole components are compared, so "a/../b" is refused while "a..b" passes. The <= gives the
  // empty part after a final slash its turn, and the next start ends the loop.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return fail(fmt::format("the package leaves its folder: {}", name));
    start = end + 1;
  }
  return {};
}

Result<std::vector<Entry>> read_entries(zip_t* archive) {
  std::vector<Entry> entries;
  const auto count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(archive, index, 0);
    if (!raw) return fail("the package's entry has no name");
    std::string name = raw;
    if (auto checked = check_name(name); !checked) return std::unexpected(checked.error());
    // Without a recorded mode only a trailing slash marks a folder, and files get 0644; a program
    // packed that way has no execute bit and is refused by check_executable.
    Entry entry{.index = index, .name = name, .directory = name.ends_with('/'), .mode = 0644};
    if (const auto mode = unix_mode(archive, index)) {
      if (S_ISLNK(*mode)) return fail(fmt::format("the package holds a symbolic link: {}", name));
      // A recorded mode without type bits, such as a bare 0644, is refused here too.
      if (!S_ISREG(*mode) && !S_ISDIR(*mode)) return fail(fmt::format("the package holds a special file: {}", name));
      entry.directory = entry.directory || S_ISDIR(*mode);
      entry.mode = *mode & 0777;  // no set-id or sticky bits
    }
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return fail("the package is empty");
  // One top folder holding everything: its content is the installation.
  const auto top = entries.front().name.substr(0, entries.front().name.find('/') + 1);
  // When the first name has no slash, npos + 1 wraps to 0, top is empty and nothing is cut.
  // Otherwise "app/", "app/parlavo" and "app/lib/x" become "parlavo" and "lib/x".
  const bool one_top = top.ends_with('/') && std::ranges::all_of(entries, [&](const Entry& e) {
    return e.name.starts_with(top);
  });
  if (one_top) {
    // The folder's own entry has to go before the trimming, which would leave it with an empty
    // name.
    std::erase_if(entries, [&](const Entry& e) { return e.name == top; });
    for (auto& e : entries) e.name.erase(0, top.size());
  }
  return entries;
}

Status write_entry(zip_t* archive, const Entry& entry, const std::filesystem::path& target) {
  std::unique_ptr<zip_file_t, EntryCloser> in(zip_fopen_index(archive, entry.index, 0));
  if (!in) return fail(fmt::format("cannot read {} from the package: {}", entry.name, zip_strerror(archive)));
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first. The file
  // stays at 0600 until its content is complete.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fmt::format("cannot create {}", target.string()));
  std::vector<char> buffer(1 << 16);
  Status status;
  // Errors break out of the loop instead of returning, so that fd is closed on those paths too.
  for (;;) {
    const auto got = zip_fread(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      status = fail(fmt::format("cannot read {} from the package", entry.name));
      break;
    }
    if (got == 0) break;
    if (::write(fd, buffer.data(), static_cast<std::size_t>(got)) != got) {
      status = fail(fmt::format("cannot write {}", target.string()));
      break;
    }
  }
  // fchmod sets the mode exactly, whereas a mode given to open would be reduced by the umask.
  if (status && ::fchmod(fd, entry.mode) != 0) status = fail(fmt::format("cannot set the mode of {}", target.string()));
  ::close(fd);
  return status;
}

}  // namespace

Status extract_package(const std::filesystem::path& zip, const std::filesystem::path& destination) {
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(zip.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) return fail("the package is not a zip archive");
  auto entries = read_entries(archive.get());
  if (!entries) return std::unexpected(entries.error());
  std::error_code ec;
  // Also false without an error when the folder already exists, so destination must be absent and
  // its parent present.
  if (!std::filesystem::create_directory(destination, ec)) {
    return fail(fmt::format("cannot create {}", destination.string()));
  }
  for (const auto& entry : *entries) {
    const auto target = destination / entry.name;
    if (entry.directory) {
      std::filesystem::create_directories(target, ec);
      if (ec) return fail(fmt::format("cannot create {}", target.string()));
      continue;
    }
    // An archive may list a file without listing its folders. create_directories returns false for
    // existing folders, so only ec tells of a failure.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(fmt::format("cannot create {}", target.parent_path().string()));
    if (auto written = write_entry(archive.get(), entry, target); !written) return written;
  }
  return {};
}

}  // namespace parlavo::updater
