#pragma once
// Simulated keys by keysym over whatever keyboard the desktop lets a client
// drive (the RemoteDesktop portal's, a wlroots virtual keyboard). Keys go by
// the key code the user's layout has for the keysym wanted. Text is typed up
// to the first character the layout cannot give; the rest is pasted through
// the clipboard (the caller's paste fallback).

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/api/keys.hpp"
#include "platform/wayland/keymap.hpp"

namespace parlavo::platform::wayland {

// A keyboard that takes keys by keysym.
class KeysymKeyboard {
 public:
  virtual ~KeysymKeyboard() = default;
  // Press (true) or release one key by keysym; any thread.
  virtual Status keysym(std::uint32_t keysym, bool press) = 0;
  // Press or release the letter key of a shortcut (the V of Ctrl+V): the key
  // that gives the letter in any layout of the keymap, as the user's own
  // Ctrl+V in a Russian group presses the key that has v in the English
  // one; where no layout has it, the key at the letter's position.
  virtual Status shortcut_letter(std::uint32_t keysym, bool press) = 0;
  virtual const KeyboardLayout& layout() const = 0;
};

// Writes text to the clipboard and pastes it into the focused window.
using PasteFallback = std::function<Status(std::string_view text)>;

class LayoutKeys final : public platform::KeySimulator {
 public:
  LayoutKeys(std::shared_ptr<KeysymKeyboard> keyboard, PasteFallback paste)
      : keyboard_(std::move(keyboard)), paste_(std::move(paste)) {}

  Status key(platform::NamedKey key, platform::Direction direction) override;
  Status raw_key(platform::RawKey key, platform::Direction direction) override;
  Status type_text(std::string_view text) override;

 private:
  Status send(std::uint32_t keysym, platform::Direction direction);
  std::shared_ptr<KeysymKeyboard> keyboard_;
  PasteFallback paste_;
};

// Instances over one shared keyboard: the input lock's fresh simulators.
platform::KeySimulatorFactory layout_keys_factory(std::shared_ptr<KeysymKeyboard> keyboard, PasteFallback paste);

}  // namespace parlavo::platform::wayland
