#pragma once
// The simulated keyboard, and the keys the user holds down now.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::platform {

enum class NamedKey { Control, Shift, Meta, Return, Backspace };

// Words of the simulators' errors that the paste tells apart by: a key the
// keyboard layout lacks, and keys the desktop refused or stopped taking.
inline constexpr std::string_view kNoKeyInLayout = "has no key for";
inline constexpr std::string_view kKeysRefused = "the desktop did not allow";
inline constexpr std::string_view kKeysEnded = "the desktop ended the session of simulated keys";
enum class RawKey { V, Insert };
enum class Direction { Press, Release, Click };

// A simulated keyboard. Each instance has its own connection to the display.
class KeySimulator {
 public:
  virtual ~KeySimulator() = default;
  virtual Status key(NamedKey key, Direction direction) = 0;
  virtual Status raw_key(RawKey key, Direction direction) = 0;
  // Types the text as it stands; a NUL character fails the whole call with
  // "the text contained a null byte" before anything is sent.
  virtual Status type_text(std::string_view text) = 0;
};

using KeySimulatorFactory = std::function<Result<std::unique_ptr<KeySimulator>>()>;

// Pastes text a keyboard layout cannot type (through the clipboard).
using TypingFallback = std::function<Status(std::string_view text)>;

// The keys the user holds down on the keyboard now. A paste's keys wait until
// they are up: a target takes a modifier still held from the stop tap for
// part of the paste keystroke (Ctrl+Super+V pastes nothing), and a key still
// held from a grabbed hotkey keeps the keyboard with its grab.
class HeldKeys {
 public:
  virtual ~HeldKeys() = default;
  // The names of the keys down now, none when nothing is held.
  virtual Result<std::vector<std::string>> held() = 0;
};

}  // namespace parlavo::platform
