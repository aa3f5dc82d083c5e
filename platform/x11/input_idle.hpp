#pragma once
// How long the user has not touched keyboard or mouse, from the X server.

#include <cstdint>
#include <mutex>
#include <optional>

typedef struct _XDisplay Display;

namespace parlavo::platform::x11 {

// Asks the screen-saver extension of the display named by $DISPLAY over one
// connection of its own, opened at the first question and kept: the model's
// idle watcher asks every few seconds for the life of the process, and a
// connection per question cost about ten round trips and the server's
// set-up of a client each time. A display that cannot be opened (or lacks
// the extension) answers nothing, and the next question tries again. A
// server that goes away ends the program through Xlib as it does for the
// toolkit's own connection to it.
class X11InputIdle {
 public:
  X11InputIdle() = default;
  ~X11InputIdle();
  X11InputIdle(const X11InputIdle&) = delete;
  X11InputIdle& operator=(const X11InputIdle&) = delete;

  // Milliseconds since the last keyboard or mouse input; any thread.
  std::optional<std::uint64_t> idle_ms();

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace parlavo::platform::x11
