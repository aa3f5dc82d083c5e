/*
 * Builds the default settings record: the plain values come from the member initialisers of
 * AppSettings, and the bindings, voice styles, excluded programs and language are filled in on
 * top.
 */
#include "settings/defaults.hpp"

#include <cstdlib>

namespace parlavo::settings {
namespace {

// "de_DE.UTF-8@euro" -> "de-DE"; empty for the C locale and blanks.
std::string language_name(std::string_view entry) {
  // Without a "." or "@" the search gives npos, and substr then keeps the whole entry.
  entry = entry.substr(0, entry.find_first_of(".@"));
  if (entry.empty() || entry == "C" || entry == "POSIX") return {};
  std::string name(entry);
  for (auto& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

}  // namespace

std::vector<std::string> default_excluded_processes() {
  return {DEFAULT_EXCLUDED_PROCESSES.begin(), DEFAULT_EXCLUDED_PROCESSES.end()};
}

std::string default_app_language(const EnvLookup& env) {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = env(variable);
    if (value == nullptr) continue;
    std::string_view list(value);
    while (!list.empty()) {
      const auto end = list.find(':');
      if (auto name = language_name(list.substr(0, end)); !name.empty()) return name;
      // Drops the entry just tried and its colon: ":C:de_DE" passes over the empty entry and "C",
      // then gives "de-DE". After the last entry the list is empty and the next variable is tried.
      list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    }
  }
  return "en";
}

std::string default_app_language() {
  return default_app_language([](const char* name) { return std::getenv(name); });
}

AppSettings get_default_settings() {
  AppSettings settings;
  settings.bindings = default_bindings();
  settings.voice_styles = default_voice_styles();
  // The member initialiser says false; a record built here starts out marked as migrated.
  settings.voice_styles_migrated = true;
  settings.correction_learning_excluded_apps = default_excluded_processes();
  settings.app_language = default_app_language();
  return settings;
}

}  // namespace parlavo::settings
