/*
 * Gathers facts about the system by letting better sources overwrite fallbacks: uname first, then
 * the os-release file, then the locale variables. The os-release text is split into lines here and
 * each value is read by a small shell-like scanner, so one bad line costs only itself.
 */
#include "framework/services/os_info.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace parlavo::fw {

std::optional<std::string> posix_locale_to_bcp47(std::string_view name) {
  // language[_territory][.codeset][@modifier]
  if (const auto at = name.find('@'); at != std::string_view::npos) name = name.substr(0, at);
  if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  // Tested after the cuts, so "C.UTF-8" counts as "C" and gives none.
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string tag(name);
  for (auto& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::optional<std::string> locale_from_environment() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first non-empty variable decides even when it names no language: LC_ALL=C with
    // LANG=de_CH.UTF-8 gives none.
    if (const char* value = std::getenv(var); value && *value) return posix_locale_to_bcp47(value);
  }
  return std::nullopt;
}

namespace {

bool is_name_char(char c, bool first) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (!first && c >= '0' && c <= '9');
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The value after "NAME=" as the shell would read it; none when a quote is
// left open or something follows the value on the line.
std::optional<std::string> shell_value(std::string_view rest) {
  std::string value;
  std::size_t i = 0;
  // Quoted and bare pieces that touch are joined, as in a shell: a"b c"'d' gives "ab cd".
  while (i < rest.size() && !is_blank(rest[i])) {
    const char c = rest[i++];
    if (c == '\'') {
      const auto close = rest.find('\'', i);
      if (close == std::string_view::npos) return std::nullopt;
      // Single quotes take everything up to the next one literally, backslashes included.
      value.append(rest.substr(i, close - i));
      i = close + 1;
    } else if (c == '"') {
      for (;; ++i) {
        if (i >= rest.size()) return std::nullopt;
        if (rest[i] == '"') break;
        // The backslash is dropped only before these four characters; before another one, as in
        // "a\nb", it stays in the value.
        if (rest[i] == '\\' && i + 1 < rest.size() && std::string_view("\"\\$`").contains(rest[i + 1])) ++i;
        value += rest[i];
      }
      ++i;
    } else if (c == '\\') {
      if (i < rest.size()) value += rest[i++];
    } else {
      value += c;
    }
  }
  while (i < rest.size() && is_blank(rest[i])) ++i;
  // After the value only blanks or a comment may follow, so NAME=a b is rejected while NAME=a # b
  // gives "a".
  if (i < rest.size() && rest[i] != '#') return std::nullopt;
  return value;
}

}  // namespace

std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    std::size_t name_end = 0;
    while (name_end < line.size() && is_name_char(line[name_end], name_end == 0)) ++name_end;
    // A comment or blank line stops here too, since its name has length zero.
    if (name_end == 0 || name_end >= line.size() || line[name_end] != '=') continue;
    // A later assignment of the same name replaces the earlier one.
    if (auto value = shell_value(line.substr(name_end + 1))) values[std::string(line.substr(0, name_end))] = std::move(*value);
  }
  return values;
}

OsInfo read_os_info(const std::vector<std::filesystem::path>& os_release_files) {
  OsInfo info;
  utsname uts{};
  if (::uname(&uts) == 0) {
    info.kernel_release = uts.release;
    info.arch = uts.machine;
    info.hostname = uts.nodename;
  }
  // The fallback, replaced below when os-release has a VERSION_ID that is not empty.
  info.version = info.kernel_release;
  for (const auto& file : os_release_files) {
    std::ifstream in(file);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    const auto values = parse_os_release(text.str());
    if (const auto name = values.find("NAME"); name != values.end()) info.distribution = name->second;
    if (const auto id = values.find("VERSION_ID"); id != values.end() && !id->second.empty()) {
      info.version = id->second;
      info.distribution_version = id->second;
    }
    // The first file that opens is the only one used, even if it lacks these names; values are not
    // merged across files.
    break;
  }
  info.locale = locale_from_environment();
  return info;
}

}  // namespace parlavo::fw
