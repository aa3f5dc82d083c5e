#pragma once
// The key simulator over XTest. Each instance opens its own connection to the
// X server, so a fresh instance never waits behind the shared one. Text is
// typed key by key: characters the keyboard has use their own keys (with
// Shift where needed); the others go through spare keycodes, two characters
// to a keycode (the second under Shift), mapped to them for one chunk of the
// text and given back their empty mapping at the end of the call.
//
// The V of the paste keystroke is the key that carries a Latin v in any
// group of the keymap: applications match Ctrl+V against every group, as
// the user's own Ctrl+V in a Russian group shows. A keymap with no v at all
// (a single Russian, Greek or Hebrew layout) gets the letter on the key at
// V's position for the keystroke: Qt and GTK take a Ctrl+v only as a v,
// Chromium only at that key, and both hold for it. The key's own symbols
// come back once the target had the time to read the keystroke, at the
// simulator's next key (the modifier's release) or at its end.

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/api/keys.hpp"
#include "platform/api/timer.hpp"

typedef struct _XDisplay Display;

namespace parlavo::platform::x11 {

// How long the target gets to read the keys typed under a temporary keymap
// before the keymap changes again.
inline constexpr platform::Millis kKeymapSettle{100};

// The X key code of V's position on a PC keyboard (evdev KEY_V plus 8).
inline constexpr unsigned kVPositionKeycode = 55;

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
  // V's position while it carries a borrowed v: what it held, to give back.
  struct BorrowedV {
    unsigned keycode = 0;
    std::vector<unsigned long> original;
    bool down = false;
    std::chrono::steady_clock::time_point last_key;
  };
  XTestKeySimulator(Display* display, platform::Millis keymap_settle)
      : display_(display), keymap_settle_(keymap_settle) {}
  Status send_keysym(unsigned long keysym, platform::Direction direction);
  Status send_keycode(unsigned keycode, platform::Direction direction);
  Status send_v(platform::Direction direction);
  // Gives V's position its own symbols back, once the target had its
  // settle time; a V still held keeps it.
  void give_back_v();

  Display* display_;
  platform::Millis keymap_settle_;
  std::optional<BorrowedV> borrowed_v_;
};

// Makes a new XTest simulator on $DISPLAY at every call: the input lock's
// fresh instances.
platform::KeySimulatorFactory xtest_key_simulator_factory();

}  // namespace parlavo::platform::x11
