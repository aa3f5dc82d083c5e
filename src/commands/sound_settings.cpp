/*
 * Tries the candidate programs in order with the user's environment and reports success at the
 * first that starts, or an error after the last has failed.
 */
#include "commands/sound_settings.hpp"

#include <glib.h>
#include <unistd.h>

#include <memory>

#include "runtime/user_environment.hpp"

namespace parlavo::commands {

std::vector<std::vector<std::string>> sound_settings_programs() {
  return {{"gnome-control-center", "sound"},
          {"kcmshell5", "kcm_pulseaudio"},
          {"systemsettings", "kcm_pulseaudio"},
          {"pavucontrol"}};
}

Status open_sound_settings(const std::vector<std::vector<std::string>>& candidates) {
  // The program starts in the user's environment (runtime/user_environment.hpp).
  gchar** env = g_get_environ();
  // Both GLib calls consume the list and may return a new pointer, so `env` is reassigned each
  // time and gets its owner only after the loop.
  for (const auto& change : runtime::user_environment_changes(environ))
    env = change.value ? g_environ_setenv(env, change.name.c_str(), change.value->c_str(), TRUE)
                       : g_environ_unsetenv(env, change.name.c_str());
  std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(env, &g_strfreev);
  for (const auto& argv : candidates) {
    std::vector<gchar*> args;
    for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD the child is detached and reaped by GLib.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL);
    // Success means the program was started; how it ends later is not seen. If
    // gnome-control-center is not installed, the loop goes on to kcmshell5.
    if (g_spawn_async(nullptr, args.data(), owned.get(), flags, nullptr, nullptr, nullptr, &error)) return {};
    g_clear_error(&error);
  }
  return fail(std::string(kNoSoundSettings));
}

}  // namespace parlavo::commands
