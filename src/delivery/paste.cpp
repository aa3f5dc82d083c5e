/*
 * Puts a text into the window in front and reports the outcome once. paste() queues a PasteRun,
 * which makes sure no shell surface is in the way, settles the method, hands the text over, then
 * may press a submit key and copy the text to the clipboard. Steps that wait continue in callbacks
 * holding a shared pointer to the run, which keeps it alive. They share the settings read at the
 * start and the method chosen in deliver(). A path that ends the paste has to go through finish(),
 * because that also lets the queue start the next one.
 */
#include "delivery/paste.hpp"

#include <fmt/format.h>

#include "delivery/keys_up.hpp"
#include "delivery/log_targets.hpp"
#include "delivery/paste_target.hpp"
#include "runtime/log.hpp"

namespace parlavo::delivery {
namespace {

using settings::PasteMethod;

// A missing window and a window whose program cannot be named give the same placeholder, so
// callers can test and log the result without a case of their own.
std::string front_name(WindowSystem& windows, std::optional<WindowId> window) {
  if (!window) return "<unknown>";
  return window_exe_name(windows, *window).value_or("<unknown>");
}

// Blames the first thing that went wrong: no path set, the script could not be run, it ran past
// the limit, or it ended with a non-zero code. The time limit is tested before the exit code, so a
// stopped script is reported as stopped and not by its code.
Status deliver_by_script(PasteContext& context, const settings::AppSettings& s, const std::string& text) {
  if (!s.external_script_path || s.external_script_path->empty()) return fail("External script path is not configured");
  const auto& path = *s.external_script_path;
  clipboard_log()->info("Pasting via external script: {}", path);
  auto run = context.run_script(path, text);
  if (!run) return fail(fmt::format("Failed to execute external script '{}': {}", path, run.error().message));
  if (run->timed_out) {
    return fail(fmt::format("External script '{}' did not finish within {} s and was stopped", path,
                            kExternalScriptLimit.count()));
  }
  if (run->exit_code != 0) {
    return fail(fmt::format(
        "External script '{}' failed with exit code {} ({} bytes on stderr, {} bytes on stdout — not quoted here, "
        "because the script's input is the dictation; run the script by hand to see its output)",
        path, run->exit_code, run->stderr_bytes, run->stdout_bytes));
  }
  return {};
}

// Runs `use` with the lease and lets the lease go before the paste goes on,
// so a next paste started from the same call finds the lock free.
template <class F>
Status with_lease(InputLease lease, F use) {
  // The callers' own lease parameter is still in scope while they call delivered() or finish(), so
  // the lease moves into a local that ends with this function, after `use` has built its Status.
  InputLease held = std::move(lease);
  return use(held);
}

// Failing to get the simulator and failing to type end in the same message prefix; only the cause
// after it differs.
Status type_with_lease(InputLease& lease, const std::string& text) {
  auto keys = lease_simulator(lease);
  auto typed = keys ? (*keys)->type_text(text) : Status(std::unexpected(keys.error()));
  if (!typed) return fail("Failed to send text directly: " + typed.error().message);
  return {};
}

// Sends the key with its modifier around it: CtrlEnter gives Control down, Return down, Return up,
// Control up. `done` starts as success and each step runs only while it still is, so the first
// failure skips the rest and is the one returned.
Status press_submit(InputLease& lease, settings::AutoSubmitKey key) {
  auto keys = lease_simulator(lease);
  if (!keys) return fail("Failed to press Return key: " + keys.error().message);
  auto& k = **keys;
  std::vector<NamedKey> down;  // pressed and not yet released
  const auto step = [&](NamedKey named, Direction direction, const char* failure) -> Status {
    // A failed send returns before the list is touched. A key whose press failed is therefore not
    // released later, while one whose release failed stays listed and gets a second try in the
    // loop at the end. If Return fails to go down under CtrlEnter, the list holds Control alone.
    if (auto sent = k.key(named, direction); !sent) return fail(failure + sent.error().message);
    if (direction == Direction::Press) down.push_back(named);
    if (direction == Direction::Release) std::erase(down, named);
    return {};
  };
  const bool ctrl = key == settings::AutoSubmitKey::CtrlEnter;
  const bool meta = key == settings::AutoSubmitKey::CmdEnter;
  Status done;
  if (ctrl) done = step(NamedKey::Control, Direction::Press, "Failed to press Control key: ");
  if (done && meta) done = step(NamedKey::Meta, Direction::Press, "Failed to press Meta/Cmd key: ");
  if (done) done = step(NamedKey::Return, Direction::Press, "Failed to press Return key: ");
  if (done) done = step(NamedKey::Return, Direction::Release, "Failed to release Return key: ");
  if (done && ctrl) done = step(NamedKey::Control, Direction::Release, "Failed to release Control key: ");
  if (done && meta) done = step(NamedKey::Meta, Direction::Release, "Failed to release Meta/Cmd key: ");
  // What went down before a failure goes up all the same, the last first:
  // a modifier left down turns the user's next keys into shortcuts.
  for (auto held = down.rbegin(); held != down.rend(); ++held) (void)k.key(*held, Direction::Release);
  return done;
}

// One paste on the loop, step by step; each step that waits hands the next
// to a loop timer.
class PasteRun : public std::enable_shared_from_this<PasteRun> {
 public:
  PasteRun(PasteContext& context, std::string text, bool press_enter, bool allow_auto_submit, PasteDone done,
           std::function<void()> inserted)
      : context_(context),
        text_(std::move(text)),
        press_enter_(press_enter),
        allow_auto_submit_(allow_auto_submit),
        done_(std::move(done)),
        inserted_(std::move(inserted)) {}

  // The settings are copied once, so a change made while this paste waits does not alter it
  // halfway. With the method None nothing goes into a window, so the window in front does not
  // matter and the check is skipped.
  void start() {
    start_ = context_.timer->now();
    settings_ = context_.settings();
    if (settings_.paste_method == PasteMethod::None) return deliver();
    check_target();
  }

 private:
  void check_target() {
    auto& windows = *context_.windows;
    const auto name = front_name(windows, windows.foreground_window());
    if (!is_shell_surface(name)) {
      clipboard_log()->info("Paste target: {}", name);
      return deliver();
    }
    // No StartWindow object and an empty one count alike: without a window to return to, the shell
    // surface is left open and the paste is refused.
    const auto start = context_.start_window ? context_.start_window->get() : std::nullopt;
    if (!start) {
      clipboard_log()->warn(
          "Paste target is {}, a shell surface, and the dictation has no window to go back to; not pasting", name);
      return finish(fail(std::string(kPasteRefused)));
    }
    clipboard_log()->warn("Paste target is {}, a shell surface; closing it and returning to the start window", name);
    start_window_ = *start;
    // These checks come before the Esc, so a start window that is gone or minimised ends the paste
    // without a key having been sent.
    if (!windows.is_window(*start)) return not_back("the window is gone");
    if (windows.is_minimised(*start)) return not_back("the window is minimised");
    if (!windows.send_escape()) return not_back("Esc could not be sent");
    // The 800 ms count from here, once the Esc has gone out.
    escape_sent_ = context_.timer->now();
    wait_for_start_window();
  }

  // After the Esc closed the shell surface: a look for the start window
  // every 25 ms, until 800 ms have passed.
  void wait_for_start_window() {
    // The limit is tested after a look, not before it. With exact timers the looks fall at 25, 50
    // and so on up to 800 ms, which makes 32, and the paste gives up only after the last one.
    if (context_.timer->now() - escape_sent_ >= kStartWindowWait) return not_back("timed out");
    context_.loop->after(kStartWindowPoll, [self = shared_from_this()] { self->look_for_start_window(); });
  }

  void look_for_start_window() {
    auto& windows = *context_.windows;
    const auto front = windows.foreground_window();
    const auto name = front_name(windows, front);
    // While the shell surface is still closing there is only waiting; activating the start window
    // is left for when something else, or nothing, is in front.
    if (is_shell_surface(name)) return wait_for_start_window();
    if (front == start_window_) {
      clipboard_log()->info("Paste target: {} (back in front after {} ms)", name,
                            std::chrono::duration_cast<Millis>(context_.timer->now() - escape_sent_).count());
      return deliver();
    }
    // The start window is asked to the front once per paste. Whether that worked shows at a later
    // look, so the text is not delivered on the strength of the request alone.
    if (!activated_) {
      activated_ = true;
      windows.activate(start_window_);
    }
    wait_for_start_window();
  }

  // The reason goes to the log only; the caller gets the same refusal text whatever kept the start
  // window away.
  void not_back(const std::string& reason) {
    clipboard_log()->warn("Start window not back in front ({}); not pasting", reason);
    finish(fail(std::string(kPasteRefused)));
  }

  // Only Automatic looks at the window; a configured method is used as it stands. The front window
  // is read afresh because check_target() may have brought another one forward.
  void deliver() {
    method_ = settings_.paste_method;
    if (method_ == PasteMethod::Automatic) {
      const auto front = context_.windows->foreground_window();
      method_ = resolve_paste_method(method_, front ? window_exe_name(*context_.windows, *front) : std::nullopt);
      // The window class outranks the program name: a terminal that resolved to Ctrl+Shift+V is
      // still typed into if its class takes no paste keystroke. The closer terminal check runs
      // only where the name led to plain Ctrl+V, so known terminals and remote-desktop viewers
      // skip it.
      if (front && takes_no_paste_keystroke(context_.windows->window_class(*front))) {
        clipboard_log()->debug(
            "Paste target takes no paste keystroke (xterm and kin, by WM_CLASS): typing the text instead");
        method_ = PasteMethod::Direct;
      } else if (front && method_ == PasteMethod::CtrlV) {
        check_for_terminal(*front);
      }
    }
    clipboard_log()->info("Using paste method: {}, delay before: {}ms, delay after: {}ms",
                          paste_method_log_name(method_), settings_.paste_delay_ms, settings_.paste_delay_after_ms);
    if (!context_.input) return finish(fail("the key simulator's state is not initialised"));
    auto self = shared_from_this();
    switch (method_) {
      case PasteMethod::CtrlV:
      case PasteMethod::ShiftInsert:
      case PasteMethod::CtrlShiftV:
        return paste_via_clipboard(context_.clipboard_paste, *context_.input, text_, method_,
                                   Millis(static_cast<Millis::rep>(settings_.paste_delay_ms)),
                                   Millis(static_cast<Millis::rep>(settings_.paste_delay_after_ms)), start_,
                                   [self](Status pasted) { self->delivered(std::move(pasted)); },
                                   [self] { self->note_inserted(); });
      case PasteMethod::Direct:
        // Typed characters meet held keys as the paste keystroke would.
        return wait_for_keys_up(*context_.loop, *context_.timer, context_.clipboard_paste.held_keys, [self](KeysUp up) {
          // Waits under a millisecond are not logged, which covers the usual case of no key being
          // down.
          if (up.waited >= Millis(1)) {
            clipboard_log()->info("Typing waited {:.1f}ms for the held keys to come up{}",
                                  std::chrono::duration<double, std::milli>(up.waited).count(), keys_up_note(up));
          }
          // The lock is asked for only after the keys are up, so other users of the input are not
          // held back while somebody keeps a key down.
          lock_input_or_fresh_on_loop(*self->context_.loop, *self->context_.input, "direct typing",
                                      [self](InputLease lease) {
                                        auto typed = with_lease(std::move(lease), [&](InputLease& held) {
                                          return type_with_lease(held, self->text_);
                                        });
                                        self->delivered(std::move(typed));
                                      });
        });
      case PasteMethod::None:
        clipboard_log()->info("PasteMethod::None selected - skipping paste action");
        return delivered({});
      case PasteMethod::ExternalScript:
        return delivered(deliver_by_script(context_, settings_, text_));
      case PasteMethod::Automatic:
        return delivered({});
    }
  }

  // A terminal emulator on no list takes Ctrl+V as a control character
  // (^V) and pastes on Ctrl+Shift+V.
  void check_for_terminal(WindowId front) {
    // With no way to inspect programs, no process id or the verdict Neither, the method stays
    // Ctrl+V. The other verdicts differ only in what they log and all reach the assignment at the
    // end.
    if (!context_.nature) return;
    const auto pid = context_.windows->window_pid(front);
    if (!pid) return;
    switch (terminal_by_nature(*context_.nature, *pid, front, context_.last_terminal_verdict)) {
      case TerminalBy::Neither:
        return;
      case TerminalBy::Role:
        clipboard_log()->info("Paste target is a terminal: its focused element says so; pasting with Ctrl+Shift+V");
        break;
      case TerminalBy::PseudoTerminal:
        clipboard_log()->info(
            "Paste target is a terminal: it offers no accessibility and holds a pseudo-terminal; pasting with "
            "Ctrl+Shift+V");
        break;
      case TerminalBy::NotEditable:
        clipboard_log()->info(
            "Paste target is a terminal: its focused element takes no text and it holds a pseudo-terminal; pasting "
            "with Ctrl+Shift+V");
        break;
      case TerminalBy::Remembered:
        clipboard_log()->info(
            "Paste target is a terminal: its focused element could not be read now, and was a terminal at the last "
            "paste into this window; pasting with Ctrl+Shift+V");
        break;
    }
    method_ = PasteMethod::CtrlShiftV;
  }

  // Called from two places: by the clipboard paste as soon as it reports the insertion, and by
  // delivered() for methods that have not reported it. Emptying the callback before running it
  // keeps the second call from repeating it.
  void note_inserted() {
    if (auto inserted = std::exchange(inserted_, nullptr)) inserted();
  }

  // A failed delivery ends the paste here, with no submit key and no copy left on the clipboard.
  void delivered(Status outcome) {
    if (!outcome) return finish(std::move(outcome));
    if (method_ != PasteMethod::None) note_inserted();
    // An explicit press_enter beats the configured key: with auto submit set to CtrlEnter,
    // press_enter true sends plain Enter and false sends Ctrl+Enter. Auto submit needs a method
    // that inserts something, whereas press_enter is honoured even with None.
    if (allow_auto_submit_ && method_ != PasteMethod::None && settings_.auto_submit) {
      submit_ = press_enter_ ? settings::AutoSubmitKey::Enter : settings_.auto_submit_key;
    } else if (press_enter_) {
      submit_ = settings::AutoSubmitKey::Enter;
    }
    if (!submit_) return leave_on_clipboard();
    // The submit key takes a lease of its own after the pause. If pressing it fails, the paste is
    // reported as failed although the text was delivered, and the clipboard copy is skipped.
    context_.loop->after(kSubmitPause, [self = shared_from_this()] {
      lock_input_or_fresh_on_loop(*self->context_.loop, *self->context_.input, "enter after paste",
                                  [self](InputLease lease) {
                                    auto pressed = with_lease(std::move(lease), [&](InputLease& held) {
                                      return press_submit(held, *self->submit_);
                                    });
                                    if (!pressed) return self->finish(std::move(pressed));
                                    self->leave_on_clipboard();
                                  });
    });
  }

  void leave_on_clipboard() {
    // Also reached with the method None, which together with CopyToClipboard makes a paste that
    // only copies.
    if (settings_.clipboard_handling == settings::ClipboardHandling::CopyToClipboard) {
      // The text is to stay: a restore still waiting must not take it for a
      // clipboard manager's copy of the dictation and put the old content back.
      if (context_.clipboard_paste.slot) (void)context_.clipboard_paste.slot->take();
      if (auto copied = context_.clipboard->write_text(text_); !copied) {
        return finish(fail("Failed to copy to clipboard: " + copied.error().message));
      }
    }
    finish({});
  }

  // `done_` is emptied before it is called, so the outcome is reported at most once. The call can
  // start the next queued paste before it returns, so nothing of this run should follow it.
  void finish(Status outcome) {
    if (auto done = std::exchange(done_, nullptr)) done(std::move(outcome));
  }

  PasteContext& context_;
  std::string text_;
  bool press_enter_;
  bool allow_auto_submit_;
  PasteDone done_;
  std::function<void()> inserted_;
  Instant start_;
  settings::AppSettings settings_;
  WindowId start_window_ = 0;
  Instant escape_sent_;
  bool activated_ = false;
  PasteMethod method_ = PasteMethod::None;
  // Empty means no submit key; delivered() sets it before the pause and the timer's callback reads
  // it.
  std::optional<settings::AutoSubmitKey> submit_;
};

}  // namespace

// Overwrites the stored window in each case, so one from an earlier dictation cannot be returned
// to by mistake. A window whose program cannot be named is kept; only a known shell surface is
// dropped.
void note_start_window(WindowSystem& windows, StartWindow& start_window) {
  const auto front = windows.foreground_window();
  if (!front) {
    start_window.set(std::nullopt);
    return;
  }
  const auto name = window_exe_name(windows, *front);
  start_window.set(name && is_shell_surface(*name) ? std::nullopt : front);
}

// The remote-desktop test comes first and wins for a name on both lists. An unknown program name
// falls through to Ctrl+V.
settings::PasteMethod resolve_paste_method(PasteMethod configured, std::optional<std::string> exe_name) {
  if (configured != PasteMethod::Automatic) return configured;
  if (exe_name && is_remote_desktop_client(*exe_name)) return PasteMethod::ShiftInsert;
  if (exe_name && is_terminal_emulator(*exe_name)) return PasteMethod::CtrlShiftV;
  return PasteMethod::CtrlV;
}

const char* paste_method_log_name(PasteMethod method) {
  switch (method) {
    case PasteMethod::CtrlV:
      return "CtrlV";
    case PasteMethod::Direct:
      return "Direct";
    case PasteMethod::None:
      return "None";
    case PasteMethod::ShiftInsert:
      return "ShiftInsert";
    case PasteMethod::CtrlShiftV:
      return "CtrlShiftV";
    case PasteMethod::ExternalScript:
      return "ExternalScript";
    case PasteMethod::Automatic:
      return "Automatic";
  }
  return "";
}

void paste(PasteContext& context, const std::string& text, bool press_enter, bool allow_auto_submit, PasteDone done,
           std::function<void()> inserted) {
  // The text is copied into the closure because the paste may start long after the caller's string
  // is gone. The closure is mutable so that the callbacks can be moved out, which makes it good
  // for one run.
  context.queue->run([&context, text, press_enter, allow_auto_submit, done = std::move(done),
                      inserted = std::move(inserted)](std::function<void()> finished) mutable {
    // The outcome is reported before the queue is released. A paste requested from inside `done`
    // therefore finds the queue busy and lines up behind those already waiting.
    auto ended = [done = std::move(done), finished = std::move(finished)](Status outcome) {
      if (done) done(std::move(outcome));
      finished();
    };
    std::make_shared<PasteRun>(context, text, press_enter, allow_auto_submit, std::move(ended), std::move(inserted))
        ->start();
  });
}

}  // namespace parlavo::delivery
