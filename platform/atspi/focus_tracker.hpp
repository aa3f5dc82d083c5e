#pragma once
// The keyboard focus as the accessibility bus announces it. Applications
// tell the bus when an element gains or loses the focus and when one of
// their windows becomes active or inactive; the tracker listens for those
// events on the actor thread and keeps the element that last took the
// focus, so that finding the focused field is a lookup and not a walk
// through the active window's tree (which on a real application does not
// end within a paste's time). What the events name is checked when it is
// used: the element must still hold the focus, still be editable and
// belong to the application whose window is active. Only on the actor
// thread.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/atspi/calls.hpp"

typedef struct _AtspiEvent AtspiEvent;
typedef struct _AtspiEventListener AtspiEventListener;

namespace parlavo::platform::atspi {

class FocusTracker {
 public:
  // Registers for the events; the bus's registry then asks every
  // application to send them.
  FocusTracker();
  ~FocusTracker();
  FocusTracker(const FocusTracker&) = delete;
  FocusTracker& operator=(const FocusTracker&) = delete;

  // The element the events say has the focus, if it still has it, is
  // editable (unless `editable_only` is false) and belongs to the active
  // application; null otherwise (the caller then searches). Its one call
  // waits no longer than `deadline`.
  AccessibleRef current(ProbeDeadline& deadline, bool editable_only = true);

  // The same for the application of process `pid`, whether or not the bus
  // said its window is active: for a desktop that tells which program is in
  // front itself (KWin).
  AccessibleRef current_in(pid_t pid, ProbeDeadline& deadline);

  // The window the bus last announced active (or a search found the focus
  // in), when its application is the one the events say has the focus;
  // null otherwise. Whether it is still active is the caller's to read.
  AtspiAccessible* announced_window() const;

  // A search found `element` focused in the active `window`: followed from
  // here as if the bus had announced it.
  void found(AtspiAccessible* element, AtspiAccessible* window);

  // The process of an element's application (cached by bus name, which the
  // bus never gives to another connection); nothing when the bus cannot say.
  std::optional<pid_t> pid_of(AtspiAccessible* element);

  void on_event(const AtspiEvent& event);

 private:
  void focus_gained(AtspiAccessible* element);
  void focus_lost(AtspiAccessible* element);
  void window_activated(AtspiAccessible* window);
  void window_deactivated(AtspiAccessible* window);
  void remember(AtspiAccessible* element);
  // One element the tracker knows of the application; null for none.
  AtspiAccessible* known_element(const std::string& bus) const;
  // The first of the application's recent elements, else its last field,
  // that still holds the focus and is editable (unless `editable_only` is
  // false); an editable one is kept as its field.
  AccessibleRef still_focused(const std::string& bus, ProbeDeadline& deadline, bool editable_only = true);

  std::string own_bus_;  // this process's own windows are never a target
  std::string active_bus_;  // empty: no application known to be active
  AccessibleRef active_window_;  // null: any window of the active application
  // Each application's elements that last took the focus, the latest first.
  // Some announce the focus on an element and then on the pane around it
  // (both hold it), and an application whose window becomes active again
  // does not always announce its focus anew.
  std::map<std::string, std::vector<AccessibleRef>> recent_;
  // Each application's element that last proved to be its focused field.
  // Qt's item views announce the focus on their current item while the
  // keyboard stays in the editor beside them (Kate's document list and
  // diagnostics do, at each change of their items), and announce that the
  // editor lost it: the editor would drop out of the recent ones.
  std::map<std::string, AccessibleRef> fields_;
  std::map<std::string, pid_t> pids_;
  AtspiEventListener* listener_ = nullptr;
  std::vector<const char*> registered_;
};

}  // namespace parlavo::platform::atspi
