#pragma once
// The keys held down as the X server sees them (its key map), on a private
// connection used under a mutex. The server's map is the state the paste's
// keys meet, whichever backend watches the hotkeys, and it covers every key,
// not only the modifiers the keyboard hook tracks.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/api/keys.hpp"

typedef struct _XDisplay Display;

namespace parlavo::platform::x11 {

class X11HeldKeys final : public platform::HeldKeys {
 public:
  static Result<std::unique_ptr<X11HeldKeys>> open(const char* display_name = nullptr);
  ~X11HeldKeys() override;
  X11HeldKeys(const X11HeldKeys&) = delete;
  X11HeldKeys& operator=(const X11HeldKeys&) = delete;

  // Each key by its keysym's name ("Control_L"), or "keycode N" without one.
  Result<std::vector<std::string>> held() override;

 private:
  explicit X11HeldKeys(Display* display) : display_(display) {}

  std::mutex mutex_;
  Display* display_;
};

}  // namespace parlavo::platform::x11
