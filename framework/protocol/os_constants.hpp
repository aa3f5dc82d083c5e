#pragma once
// The operating-system constants every page can read without sending a
// command: the host injects this script at document start into each page.

#include <string>

namespace parlavo::fw {

struct OsConstants {
  std::string platform = "linux";  // the platform name the pages see
  std::string kind = "linux";      // the operating-system kind
  std::string version;             // the kernel release, e.g. "6.1.0-18-amd64"
  std::string distribution;         // the os-release name, e.g. "Debian GNU/Linux"
  std::string distribution_version; // its VERSION_ID, e.g. "12"; empty when it has none
};

inline constexpr const char* kOsConstantsGlobal = "__PARLAVO_OS__";

// "window.__PARLAVO_OS__ = Object.freeze({...});" with the values as JSON
// strings, so no value can end the script.
std::string os_constants_script(const OsConstants& constants);

}  // namespace parlavo::fw
