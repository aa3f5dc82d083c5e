#pragma once
// A private connection to the X server, owned by one thread of its own. Only
// that thread touches the Display; other threads hand it work and may wait for
// the answer. Errors of this connection are caught by a trap around the calls
// that can fail (a grab held by another client arrives as an asynchronous
// BadAccess), never by Xlib's default handler, which would end the process.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace parlavo::platform::x11 {

class X11Connection {
 public:
  using EventHandler = std::function<void(Display*, XEvent&)>;

  // Opens the display of $DISPLAY (or `display_name`) and starts the thread.
  // `setup` runs on the thread before any event; `on_event` for every event.
  static Result<std::unique_ptr<X11Connection>> open(std::string thread_name, std::function<void(Display*)> setup,
                                                     EventHandler on_event, const char* display_name = nullptr);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // Runs `task` on the connection's thread and waits for it (inline when
  // called there). False when the thread has ended.
  bool run(const std::function<void(Display*)>& task);
  // Queues `task` without waiting.
  bool post(std::function<void(Display*)> task);

  bool on_thread() const;

 private:
  X11Connection() = default;
  void loop(std::stop_token stop);
  void wake();
  void drain_tasks();

  Display* display_ = nullptr;
  int wake_fd_ = -1;
  std::function<void(Display*)> setup_;
  EventHandler on_event_;
  std::mutex mutex_;
  std::vector<std::function<void(Display*)>> tasks_;
  bool ended_ = false;
  NamedThread thread_;
};

// The modifier bit NumLock sets on this server (usually Mod2); the key grabs
// are made in each NumLock variant.
unsigned find_numlock_mask(Display* display);

// Collects the X errors of one display from the trap's start to take(): the
// first error code, or 0. Other displays' errors go to the handler that was
// installed before. One trap at a time in the process.
class X11ErrorTrap {
 public:
  explicit X11ErrorTrap(Display* display);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  // Waits for the server to answer every request sent so far.
  int take();

 private:
  Display* display_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace parlavo::platform::x11
