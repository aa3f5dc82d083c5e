#pragma once
// The key simulator over XTest. Each instance opens its own connection to the
// X server, so a fresh instance never waits behind the shared one. Text is
// typed key by key: characters the keyboard has use their own keys (with
// Shift where needed); the others go through spare keycodes, two characters
// to a keycode (the second under Shift), mapped to them for one chunk of the
// text and given back their empty mapping at the end of the call.

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/api/keys.hpp"
#include "platform/api/timer.hpp"

typedef struct _XDisplay Display;

namespace parlavo::platform::x11 {

// How long the target gets to read the keys typed under a temporary keymap
// before the keymap changes again.
inline constexpr platform::Millis kKeymapSettle{100};

class XTestKeySimulator final : public platform::KeySimulator {
 public:
  // Connects to $DISPLAY (or `display_name`); an error without a display or
  // without the XTEST extension.
  static Result<std::unique_ptr<XTestKeySimulator>> open(const char* display_name = nullptr,
                                                         platform::Millis keymap_settle = kKeymapSettle);
  ~XTestKeySimulator() override;
  XTestKeySimulator(const XTestKeySimulator&) = delete;
  XTestKeySimulator& operator=(const XTestKeySimulator&) = delete;

  Status key(platform::NamedKey key, platform::Direction direction) override;
  Status raw_key(platform::RawKey key, platform::Direction direction) override;
  Status type_text(std::string_view text) override;

 private:
  struct Keymap;
  XTestKeySimulator(Display* display, platform::Millis keymap_settle)
      : display_(display), keymap_settle_(keymap_settle) {}
  Status send_keysym(unsigned long keysym, platform::Direction direction);
  Status send_keycode(unsigned keycode, platform::Direction direction);

  Display* display_;
  platform::Millis keymap_settle_;
};

// Makes a new XTest simulator on $DISPLAY at every call: the input lock's
// fresh instances.
platform::KeySimulatorFactory xtest_key_simulator_factory();

}  // namespace parlavo::platform::x11
