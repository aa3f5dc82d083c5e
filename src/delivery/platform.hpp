#pragma once
// What text delivery needs of the desktop, one small interface each: the
// windows in front and their programs, the simulated keyboard, the clipboard
// with its change counter, the focused field, and time. The desktops' versions
// live in the platform layer (platform/x11, platform/wayland); the tests drive
// fakes.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/types.hpp"
#include "runtime/error.hpp"

namespace parlavo::delivery {

using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// Monotonic time and sleeping, for the threads that may wait; tests move a
// fake one instead of waiting.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(Duration duration) = 0;
  void sleep_until(Instant instant) {
    const auto left = instant - now();
    if (left > Duration::zero()) sleep_for(left);
  }
};

class SystemTimer final : public Timer {
 public:
  Instant now() const override;
  void sleep_for(Duration duration) override;
};

// One-shot timers on the loop of the thread a paste runs on (the main
// loop): a paste waits through them instead of sleeping, so the loop serves
// other work meanwhile. Tests run the fake timer's events instead.
class LoopTimer {
 public:
  virtual ~LoopTimer() = default;
  // Runs `then` on the loop once `delay` has passed.
  virtual void after(Duration delay, std::function<void()> then) = 0;
};

using WindowId = unsigned long;

// The windows of the desktop and their programs.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::optional<WindowId> foreground_window() = 0;
  virtual std::optional<pid_t> window_pid(WindowId window) = 0;
  virtual std::optional<std::string> process_image_path(pid_t pid) = 0;
  // The window's WM_CLASS: its instance and class names; empty when unknown.
  virtual std::vector<std::string> window_class(WindowId) { return {}; }
  virtual bool is_window(WindowId window) = 0;
  virtual bool is_minimised(WindowId window) = 0;
  virtual void activate(WindowId window) = 0;
  // Esc press and release, outside the input lock.
  virtual Status send_escape() = 0;
};

// What the focused accessible element of a program says it is: a terminal,
// something else, or nothing at all when the program offers no accessibility
// (it has no application on the accessibility bus).
enum class FocusedRole { NoAccessibility, Terminal, Other };

// What tells a terminal emulator that no list names: the role of its focused
// element, and, for a program with no accessibility, the master side of a
// pseudo-terminal among its open files.
class ProgramNature {
 public:
  virtual ~ProgramNature() = default;
  virtual FocusedRole focused_role(pid_t pid) = 0;
  virtual bool holds_pty_master(pid_t pid) = 0;
};

enum class NamedKey { Control, Shift, Meta, Return, Backspace };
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

// An image on the clipboard in the forms its owner offered it (each image
// target's name and bytes), so that it goes back under the same targets.
struct ImageForm {
  std::string target;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ImageForm&) const = default;
};
struct ClipboardImage {
  std::vector<ImageForm> forms;
  bool operator==(const ClipboardImage&) const = default;
};

// One request another program made for what the clipboard holds: when it
// came, the form asked for, and whether that form was the text itself (a
// paste reads it) rather than the list of forms or the owner's time.
struct ClipboardRequest {
  Instant at;
  std::string target;
  bool text = false;
};

// The clipboard as delivery uses it: the framework's clipboard service and a
// number that changes whenever the clipboard's content does. A read that
// fails (an owner that does not answer, one that shows no forms at all)
// means the content could not be read, which is not an empty clipboard.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  virtual Result<std::optional<std::string>> read_text() = 0;
  virtual Result<std::optional<ClipboardImage>> read_image() = 0;
  virtual Status write_text(const std::string& text) = 0;
  virtual Status write_image(const ClipboardImage& image) = 0;
  virtual Status clear() = 0;
  virtual std::uint32_t sequence_number() = 0;
  // When the clipboard last changed hands (a write of ours or another
  // program's); nothing when the clipboard cannot tell.
  virtual std::optional<Instant> changed_at() { return std::nullopt; }
  // The requests other programs made for the content last written, oldest
  // first; nothing when the clipboard cannot tell.
  virtual std::optional<std::vector<ClipboardRequest>> requests() { return std::nullopt; }
  // How long a target's requests must have stopped before it has taken the
  // content, where no field tells; nothing: the restore's own default.
  virtual std::optional<Millis> request_quiet() const { return std::nullopt; }
};

// One focused field found by a probe, readable until released.
class ProbedField {
 public:
  virtual ~ProbedField() = default;
  // The field's whole text; nothing when it cannot be read or is empty.
  virtual std::optional<std::string> read_text() = 0;
};

// Finds the focused field, unless it belongs to an excluded program or is a
// password field.
class FieldProbe {
 public:
  virtual ~FieldProbe() = default;
  virtual std::unique_ptr<ProbedField> probe_focused_field(const std::vector<std::string>& exclusions) = 0;
};

}  // namespace parlavo::delivery
