#include "managers/history/file_names.hpp"

#include <string>

namespace parlavo::history {

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // A drive prefix such as "C:".
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  return true;
}

bool recording_exists(const std::filesystem::path& folder, std::string_view name) {
  // A stored name that is not a bare file name never stands for a recording.
  if (!is_bare_file_name(name)) return false;
  std::error_code ec;
  auto status = std::filesystem::status(folder / std::filesystem::path(std::string(name)), ec);
  return !ec && std::filesystem::exists(status);
}

std::string quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace parlavo::history
