#pragma once
// Global shortcuts on X11: each registered combination is grabbed on the root
// window of a private connection, in the four variants of CapsLock and
// NumLock so that the locks do not let the key slip past the grab. A held key
// gives one press and one release (detectable auto-repeat, and repeated
// presses dropped). Handlers run on the main thread.

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "framework/core/main_thread.hpp"
#include "framework/desktop/shortcut.hpp"
#include "framework/services/interfaces.hpp"
#include "platform/x11/x11_connection.hpp"

namespace parlavo::platform::x11 {

inline constexpr std::string_view kShortcutTakenText = "already registered by another application";

class X11GlobalShortcuts : public fw::GlobalShortcuts {
 public:
  // `main` outlives the service.
  static Result<std::unique_ptr<X11GlobalShortcuts>> open(fw::MainThread& main, const char* display_name = nullptr);
  ~X11GlobalShortcuts() override;

  bool is_registered(std::string_view shortcut) const override;
  Status register_shortcut(std::string_view shortcut, fw::ShortcutHandler handler) override;
  Status unregister(std::string_view shortcut) override;
  Status unregister_all() override;

 private:
  struct Entry {
    fw::Shortcut shortcut;
    unsigned keycode = 0;
    unsigned mods = 0;  // X modifier mask
    std::shared_ptr<fw::ShortcutHandler> handler;
  };

  explicit X11GlobalShortcuts(fw::MainThread& main) : main_(main) {}
  void on_event(Display* display, XEvent& event);
  Status grab(Display* display, Entry& entry);
  void ungrab(Display* display, const Entry& entry);
  std::array<unsigned, 4> lock_variants() const;
  void deliver(const Entry& entry, fw::ShortcutState state);

  fw::MainThread& main_;
  unsigned numlock_mask_ = 0;  // written in setup, before any grab
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> table_;
  std::set<std::uint32_t> pressed_;  // X thread only
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace parlavo::platform::x11
