#include "framework/services/os_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace parlavo::fw {

std::optional<std::string> posix_locale_to_bcp47(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  if (const auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
  if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (auto& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::optional<std::string> locale_from_environment() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(var); value && *value) return posix_locale_to_bcp47(value);
  }
  return std::nullopt;
}

namespace {

std::string unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

OsInfo read_os_info(const std::filesystem::path& os_release) {
  OsInfo info;
  utsname uts{};
  if (::uname(&uts) == 0) {
    info.kernel_release = uts.release;
    info.arch = uts.machine;
    info.hostname = uts.nodename;
  }
  info.version = info.kernel_release;
  std::ifstream in(os_release);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    const auto key = line.substr(0, eq);
    auto value = unquote(line.substr(eq + 1));
    if (key == "VERSION_ID" && !value.empty()) info.version = value;
    if (key == "NAME") info.distribution = value;
  }
  info.locale = locale_from_environment();
  return info;
}

}  // namespace parlavo::fw
