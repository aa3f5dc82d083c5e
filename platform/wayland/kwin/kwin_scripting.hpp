#pragma once
// KWin scripts run on behalf of this process: written into a private folder
// of this user, loaded with org.kde.kwin.Scripting.loadScript, started, and
// unloaded by their name. KWin's D-Bus interface has no calls for the window
// in front or for activating a window; its scripts do both.

#include <mutex>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GError GError;

namespace parlavo::platform::wayland {

inline constexpr const char* kKwinBusName = "org.kde.KWin";

// The error's message; frees the error (null: "unknown error").
std::string take_error(GError* error);

// A string as a JavaScript literal, whatever it holds.
std::string script_literal(std::string_view text);

// $XDG_RUNTIME_DIR/parlavo; empty without a runtime folder.
std::string default_script_folder();

// A name no other script of this process has: parlavo-<kind>-<pid>-<n>.
std::string script_name(std::string_view kind);

// Writes `source` to `folder`/`name`.js (the folder made private to this
// user), loads it under `name` and starts it. It runs asynchronously.
Status run_script(GDBusConnection* bus, const std::string& folder, const std::string& name,
                  const std::string& source);

// Unloads the script `name` and removes its file; quiet when either is gone.
void unload_script(GDBusConnection* bus, const std::string& folder, const std::string& name);

// Brings this process's windows to the front. KWin lets a Wayland client
// activate a window only with a token from the user's own input, which a
// second start or a tray host's call does not carry; KWin's own scripts
// need none. One per program: each call unloads the script of the one
// before.
class OwnWindowRaiser {
 public:
  // Raises the window titled `caption`, else the process's first window.
  Status raise(std::string_view caption);

 private:
  std::mutex mutex_;
  std::string previous_;  // the script of the call before, under mutex_
};

}  // namespace parlavo::platform::wayland
