#pragma once
// Where the program keeps its files: the portable decision, made once at
// start, and the data directory that follows from it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string_view>

#include "runtime/error.hpp"
#include "settings/defaults.hpp"

namespace parlavo::settings {

inline constexpr std::string_view APP_IDENTIFIER = "com.parlavo.app";
inline constexpr std::string_view PORTABLE_MARKER_FILE = "portable";
inline constexpr std::string_view PORTABLE_DATA_FOLDER = "Data";
inline constexpr std::string_view PORTABLE_MAGIC = "Zindle Portable Mode";
inline constexpr std::string_view SETTINGS_STORE_FILE = "settings_store.json";
// The largest settings file read: a dictionary of ten million words is
// about 200 MB. A larger file, or one that is no regular file, is moved
// aside unread and the store starts empty.
inline constexpr std::uint64_t MAX_SETTINGS_STORE_BYTES = std::uint64_t{1} << 30;

// The portable decision for an executable at `executable`: the `Data` folder
// beside it when the `portable` marker there carries the magic text (or is an
// older-form marker next to an existing `Data`, which is then upgraded), none
// otherwise. Writes its "[portable]" lines to `err`.
std::optional<std::filesystem::path> detect_portable_data_dir(const std::optional<std::filesystem::path>& executable,
                                                              std::ostream& err);

// The running executable (/proc/self/exe), none when it cannot be found.
std::optional<std::filesystem::path> current_executable_path();

// The process-wide portable decision: undecided until initialised, then
// fixed for the life of the process. Readers that find it undecided treat the
// process as not portable.
class PortableDataDir {
 public:
  // Sets the decision; calls after the first are ignored.
  void initialise(std::optional<std::filesystem::path> data_dir);
  bool decided() const { return decided_.load(std::memory_order_acquire); }
  std::optional<std::filesystem::path> get() const;

 private:
  std::once_flag once_;
  std::atomic<bool> decided_{false};
  std::optional<std::filesystem::path> data_dir_;
};

extern PortableDataDir PORTABLE_DATA_DIR;

// The first action of the program's start: decides portable mode from the
// running executable, with the "[portable]" lines on standard error.
void init_portable_data_dir();

// $XDG_DATA_HOME (when absolute), else $HOME/.local/share, joined with the
// application identifier; an error when neither is usable.
Result<std::filesystem::path> per_user_data_dir(const EnvLookup& env);

// The portable directory when there is one, else the per-user directory.
// Creates nothing.
Result<std::filesystem::path> app_data_dir(const std::optional<std::filesystem::path>& portable, const EnvLookup& env);
Result<std::filesystem::path> app_data_dir();

}  // namespace parlavo::settings
