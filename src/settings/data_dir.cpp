/*
 * Decides whether the program runs from a portable folder and derives the data directory from
 * that. At start the executable's path is resolved, its folder is checked for the marker, and the
 * outcome is stored once in PORTABLE_DATA_DIR. Later calls of app_data_dir read that stored
 * outcome and turn to the environment when it is none, so init_portable_data_dir has to run before
 * the first of them.
 */
#include "settings/data_dir.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include "runtime/file_io.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::settings {

PortableDataDir PORTABLE_DATA_DIR;

namespace {

// The marker holds one short line; a larger file cannot be one.
constexpr std::uint64_t kMaxMarkerBytes = 64 * 1024;

// Only the start of the trimmed text has to match, so a final newline or more words after the
// magic text do no harm. A marker that cannot be read counts as one without the text.
bool carries_magic_text(const std::filesystem::path& marker) {
  const auto content = runtime::read_regular_file(marker, kMaxMarkerBytes);
  if (!content || !text::is_valid_utf8(*content)) return false;
  return text::trim(*content).starts_with(PORTABLE_MAGIC);
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

std::optional<std::filesystem::path> detect_portable_data_dir(const std::optional<std::filesystem::path>& executable,
                                                              std::ostream& err) {
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  const auto folder = executable->parent_path();
  const auto marker = folder / PORTABLE_MARKER_FILE;
  const auto data = folder / PORTABLE_DATA_FOLDER;

  if (!carries_magic_text(marker)) {
    // Without the magic text, the marker counts only if the data folder is already there.
    if (!path_exists(marker) || !path_exists(data)) return std::nullopt;
    err << "[portable] upgrading legacy empty marker to magic string" << std::endl;
    // Replaced, not written into: a FIFO or a device under that name would
    // hold the start. A failure is ignored.
    (void)runtime::write_file_atomically(marker, PORTABLE_MAGIC);
  }
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  // A folder that cannot be created gives none, which leads app_data_dir to the per-user
  // directory.
  if (ec || !std::filesystem::is_directory(data, ec)) return std::nullopt;
  err << "[portable] data dir: " << data.string() << std::endl;
  return data;
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

void PortableDataDir::initialise(std::optional<std::filesystem::path> data_dir) {
  std::call_once(once_, [&] {
    // The path is stored before the flag is released, and get() reads it only after decided() has
    // acquired the flag, so a reader that sees true also sees the finished path without a lock.
    data_dir_ = std::move(data_dir);
    decided_.store(true, std::memory_order_release);
  });
}

std::optional<std::filesystem::path> PortableDataDir::get() const {
  if (!decided()) return std::nullopt;
  return data_dir_;
}

void init_portable_data_dir() {
  PORTABLE_DATA_DIR.initialise(detect_portable_data_dir(current_executable_path(), std::cerr));
}

Result<std::filesystem::path> per_user_data_dir(const EnvLookup& env) {
  // Empty and relative values are passed over: with XDG_DATA_HOME=data and HOME=/home/a the result
  // is /home/a/.local/share/com.parlavo.app.
  const auto usable = [](const char* value) { return value != nullptr && value[0] == '/'; };
  if (const char* xdg = env("XDG_DATA_HOME"); usable(xdg)) return std::filesystem::path(xdg) / APP_IDENTIFIER;
  if (const char* home = env("HOME"); usable(home)) {
    return std::filesystem::path(home) / ".local" / "share" / APP_IDENTIFIER;
  }
  return fail("the per-user data folder cannot be determined (neither XDG_DATA_HOME nor HOME is set)");
}

Result<std::filesystem::path> app_data_dir(const std::optional<std::filesystem::path>& portable, const EnvLookup& env) {
  if (portable) return *portable;
  return per_user_data_dir(env);
}

Result<std::filesystem::path> app_data_dir() {
  return app_data_dir(PORTABLE_DATA_DIR.get(), [](const char* name) { return std::getenv(name); });
}

}  // namespace parlavo::settings
