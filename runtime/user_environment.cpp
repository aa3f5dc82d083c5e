/*
 * Works out which XDG variables to give back to a program opened for the user. Each PARLAVO_USER_
 * variable found yields two changes: the plain variable is set or removed, and the handed-on one
 * is removed so that the program does not inherit it.
 */
#include "runtime/user_environment.hpp"

#include <array>
#include <string_view>

namespace parlavo::runtime {

namespace {

constexpr std::array<std::string_view, 5> kUserFolders = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                          "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"};
constexpr std::string_view kHandedOn = "PARLAVO_USER_";

std::optional<std::string_view> lookup(const char* const* env, std::string_view name) {
  for (; env && *env; ++env) {
    const std::string_view entry(*env);
    // The '=' must follow the name directly, or a longer name with the same beginning would match.
    // "NAME=" gives an empty view, which callers tell apart from nullopt.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

std::vector<EnvironmentChange> user_environment_changes(const char* const* env) {
  std::vector<EnvironmentChange> changes;
  for (const auto name : kUserFolders) {
    const std::string handed_on = std::string(kHandedOn) + std::string(name);
    const auto value = lookup(env, handed_on);
    if (!value) continue;
    // An empty value means the user had none: the XDG default applies.
    changes.push_back({std::string(name), value->empty() ? std::nullopt : std::optional<std::string>(*value)});
    changes.push_back({handed_on, std::nullopt});
  }
  return changes;
}

}  // namespace parlavo::runtime
