#pragma once
// Facts about the operating system: from uname(2), os-release and the
// locale environment.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/service.hpp"

namespace parlavo::fw {

struct OsInfo {
  std::string platform = "linux";
  std::string family = "unix";
  std::string os_type = "linux";
  std::string version;  // VERSION_ID of os-release, else the kernel release
  std::string kernel_release;
  std::string arch;
  std::string exe_extension;          // none on Linux
  std::optional<std::string> locale;  // BCP 47
  std::string hostname;
  std::string distribution = "Linux";  // os-release NAME
  std::string distribution_version;    // os-release VERSION_ID, empty when it has none
};

// A POSIX locale name ("de_CH.UTF-8@euro") as a BCP 47 tag ("de-CH"); none for
// "C", "POSIX" or an empty name.
std::optional<std::string> posix_locale_to_bcp47(std::string_view name);

// The locale from LC_ALL, LC_MESSAGES, LANG (the first set and not empty).
std::optional<std::string> locale_from_environment();

// The variables an os-release text assigns: shell-style lines, values in
// double quotes (where \\ escapes ", \\, $ and `) or single quotes or bare
// with backslash escapes; comments, blank lines and lines that do not parse
// are skipped.
std::map<std::string, std::string> parse_os_release(std::string_view text);

// The system's os-release, else the vendor's copy: the first file that opens.
inline const std::vector<std::filesystem::path> kOsReleaseFiles = {"/etc/os-release", "/usr/lib/os-release"};

OsInfo read_os_info(const std::vector<std::filesystem::path>& os_release_files = kOsReleaseFiles);

class OsInfoService : public Service {
 public:
  OsInfoService() : info_(read_os_info()) {}
  explicit OsInfoService(OsInfo info) : info_(std::move(info)) {}
  const OsInfo& info() const { return info_; }

 private:
  OsInfo info_;
};

}  // namespace parlavo::fw
