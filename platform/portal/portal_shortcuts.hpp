#pragma once
// Global shortcuts through the desktop portal's GlobalShortcuts interface:
// the desktop reports the press (`Activated`) and the release
// (`Deactivated`) of each whole shortcut, which become the service's pressed
// and released events, so holding a shortcut works as on X11.
//
// The KDE portal takes a session's shortcuts only from its CreateSession
// call, so every change of a set opens its session again with the whole set.
// Two sets are kept apart: the lasting one, and the short-lived one of a
// running recording (its cancel keys), so that opening the recording's
// session never touches the session whose shortcut the user is holding.
// Each set's session handle token stays the same across changes and runs:
// the desktop files the shortcuts under it, and a new token would file the
// same keys again under another name, where the desktop leaves them unbound.
//
// The handlers run on a thread of the service's own, one report at a time,
// in order: not on the main thread, which can be busy for half a second on a
// slow machine while a dictation starts, by which time a double tap's second
// tap would come after its window had closed; and not on the thread that
// reads the bus, as a handler may change the shortcuts, which waits for the
// desktop's answer there.

#include <gio/gio.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "framework/desktop/shortcut.hpp"
#include "framework/services/interfaces.hpp"
#include "platform/portal/portal_request.hpp"
#include "runtime/named_thread.hpp"
#include "runtime/serial_worker.hpp"

namespace parlavo::platform::portal {

// The trigger the portal is asked for, in the desktop's own notation
// ("Ctrl+Shift+Space"); nothing for a key it has no name for.
std::optional<std::string> portal_trigger(const fw::Shortcut& shortcut);

// Whether the trigger the desktop reports bound ("Ctrl+Space", or a list
// such as "Ctrl+Space, Meta+K") is the one asked for.
bool trigger_matches(std::string_view reported, std::string_view asked);

class PortalGlobalShortcuts final : public fw::GlobalShortcuts {
 public:
  // An error when the session bus has no portal with GlobalShortcuts.
  static Result<std::unique_ptr<PortalGlobalShortcuts>> open();
  ~PortalGlobalShortcuts() override;

  bool is_registered(std::string_view shortcut) const override;
  Status register_shortcut(std::string_view shortcut, fw::ShortcutHandler handler) override;
  Status register_transient(std::string_view shortcut, fw::ShortcutHandler handler) override;
  Status unregister(std::string_view shortcut) override;
  Status unregister_all() override;
  std::optional<std::string> bound_trigger(std::string_view shortcut) const override;
  bool any_pressed() const override;

 private:
  enum Set { Lasting = 0, Recording = 1 };
  struct Entry {
    fw::Shortcut shortcut;
    std::string trigger;        // asked for
    std::string bound;          // what the desktop reported
    std::shared_ptr<fw::ShortcutHandler> handler;
  };
  struct Session {
    std::string token;
    std::string handle;  // empty while closed
    std::map<std::string, Entry> entries;  // by portal shortcut id
  };

  explicit PortalGlobalShortcuts(Connection bus);
  Status add(Set set, std::string_view text, fw::ShortcutHandler handler);
  // Opens the set's session again with its entries; with the lock held.
  Status reopen(Session& session);
  // Takes what the desktop reports bound from a shortcuts list a(sa{sv}).
  static void read_bound(Session& session, GVariant* list);
  void on_signal(const char* session_handle, const char* id, bool pressed);
  static void signal_thunk(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                           GVariant* parameters, gpointer self);

  SerialWorker reports_{"portal-reports"};
  Connection bus_;
  mutable std::mutex mutex_;
  std::array<Session, 2> sessions_;
  std::set<std::string> pressed_;  // "session handle|id"
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint subscription_ = 0;
  NamedThread thread_;
};

}  // namespace parlavo::platform::portal
