#pragma once
// The window in front on KDE Plasma's Wayland session. KWin's D-Bus
// interface has no call for it, and the Wayland protocol that lists windows
// is restricted to the desktop's own programs, so a KWin script does it: it
// reads workspace.activeClient at once and at each clientActivated signal
// (and at minimising and closing) and reports it to this process over D-Bus
// (callDBus), to an object on a connection of its own whose unique name is
// written into the script. Only calls from the owner of org.kde.KWin are
// taken.
//
// One thread ("kwin-windows") owns the connection and its GLib loop; the
// state it keeps is read under a mutex from any thread.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/api/windows.hpp"
#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::platform::wayland {

// A window as the script reports it.
struct KwinWindow {
  platform::WindowId id = 0;   // this process's number for it, from 1
  std::string internal_id;     // KWin's own id (a UUID)
  std::string resource_class;  // the Wayland app id, or WM_CLASS's class under XWayland
  std::string resource_name;   // WM_CLASS's instance under XWayland; the app id on Wayland
  std::string desktop_file_name;
  pid_t pid = 0;
  bool minimised = false;
  bool operator==(const KwinWindow&) const = default;
};

// What the reports have told so far.
struct KwinWindows {
  std::optional<KwinWindow> active;  // nothing while no window is active
  std::vector<KwinWindow> open;      // reported since the start, not closed since
  std::uint64_t reports = 0;         // each activation, minimising, close
};

struct KwinActiveWindowOptions {
  // The session bus; empty: the session's own (DBUS_SESSION_BUS_ADDRESS).
  std::string bus_address;
  // Where the scripts are written for KWin to read (a private folder of
  // this user); empty: $XDG_RUNTIME_DIR/parlavo.
  std::string script_folder;
};

class KwinActiveWindow {
 public:
  using Timeout = std::chrono::milliseconds;

  // Connects, loads and runs the script. Fails when there is no session
  // bus or KWin refuses the script; the first report follows shortly after.
  static Result<std::unique_ptr<KwinActiveWindow>> start(KwinActiveWindowOptions options = {});
  ~KwinActiveWindow();
  KwinActiveWindow(const KwinActiveWindow&) = delete;
  KwinActiveWindow& operator=(const KwinActiveWindow&) = delete;

  // The window in front as last reported; nothing before the first report or
  // while no window is active.
  std::optional<KwinWindow> active() const;
  // A window reported since the start and not closed since.
  std::optional<KwinWindow> window(platform::WindowId id) const;

  // Asks KWin to bring the window to the front (a one-shot script).
  Status activate(platform::WindowId id);

  // Waits until the first report came and `done` holds for what the
  // reports told (checked now and at each report); false at the time-out.
  bool wait_for(const std::function<bool(const KwinWindows&)>& done, Timeout timeout) const;

  // The unique name of the connection the script reports to.
  std::string bus_name() const;

 private:
  struct Loop;
  KwinActiveWindow(KwinActiveWindowOptions options);

  // Called on the loop thread with a report the sender check passed.
  void take_activated(KwinWindow reported);
  void take_minimised(const std::string& internal_id, bool minimised);
  void take_closed(const std::string& internal_id);
  KwinWindows snapshot() const;  // under mutex_

  KwinActiveWindowOptions options_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, KwinWindow> windows_;  // by KWin's id
  std::optional<std::string> active_;          // KWin's id of the window in front
  bool reported_ = false;
  std::uint64_t reports_ = 0;
  platform::WindowId next_id_ = 1;
  std::unique_ptr<Loop> loop_;
  NamedThread thread_;
};

}  // namespace parlavo::platform::wayland
