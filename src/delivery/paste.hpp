#pragma once
// The one entry that puts a finished text into the focused application: it
// checks the window in front, picks the paste method, delivers the text,
// optionally presses a submit key and optionally leaves the text on the
// clipboard. Runs on the main loop without blocking it: every pause is a
// loop timer, and the pastes run one after another.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "delivery/clipboard_paste.hpp"
#include "delivery/external_script.hpp"
#include "delivery/input_lock.hpp"
#include "delivery/paste_queue.hpp"
#include "delivery/paste_target.hpp"
#include "delivery/platform.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::delivery {

// The window in front when the current dictation started, unless that was a
// shell surface.
class StartWindow {
 public:
  std::optional<WindowId> get() const {
    std::lock_guard lock(mutex_);
    return window_;
  }
  void set(std::optional<WindowId> window) {
    std::lock_guard lock(mutex_);
    window_ = window;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<WindowId> window_;
};

// The dictation start's rule for the start window.
void note_start_window(WindowSystem& windows, StartWindow& start_window);

struct PasteContext {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<LoopTimer> loop;  // every pause of a paste
  std::shared_ptr<PasteQueue> queue = std::make_shared<PasteQueue>();
  std::shared_ptr<WindowSystem> windows;
  // May be null: a terminal emulator is then known by its name alone.
  std::shared_ptr<ProgramNature> nature;
  // What the terminal check last found, for a check that cannot tell.
  std::optional<TerminalVerdict> last_terminal_verdict;
  std::shared_ptr<ClipboardPort> clipboard;
  std::shared_ptr<InputState> input;  // null until the key simulator is initialised
  std::shared_ptr<StartWindow> start_window;
  std::function<settings::AppSettings()> settings;
  ClipboardPasteContext clipboard_paste;
  std::function<Result<ScriptRun>(const std::string& path, const std::string& text)> run_script =
      [](const std::string& path, const std::string& text) { return run_external_script(path, text); };
};

inline constexpr std::string_view kPasteRefused = "paste refused: the Start menu was in front";
inline constexpr Millis kSubmitPause{50};
inline constexpr Millis kStartWindowWait{800};
inline constexpr Millis kStartWindowPoll{25};

// The method a paste uses: `automatic` becomes Shift+Insert for remote-desktop
// viewers, Ctrl+Shift+V for terminal emulators and Ctrl+V elsewhere. (The
// paste also takes a program on no list for a terminal by what it is, and
// types into xterm and its kin.)
settings::PasteMethod resolve_paste_method(settings::PasteMethod configured, std::optional<std::string> exe_name);
const char* paste_method_log_name(settings::PasteMethod method);

// Main loop. `done` gets the outcome once the paste has ended (its guard
// included); a paste asked for meanwhile starts after that. `inserted`, when
// given, runs once as soon as the text has gone into the target (the paste
// keystroke sent, the text typed), which may be well before `done`. The
// context outlives its pastes.
void paste(PasteContext& context, const std::string& text, bool press_enter, bool allow_auto_submit, PasteDone done,
           std::function<void()> inserted = {});

}  // namespace parlavo::delivery
