#include "delivery/paste.hpp"

#include <fmt/format.h>

#include "delivery/log_targets.hpp"
#include "delivery/paste_target.hpp"
#include "runtime/log.hpp"

namespace parlavo::delivery {
namespace {

using settings::PasteMethod;

std::string front_name(WindowSystem& windows, std::optional<WindowId> window) {
  if (!window) return "<unknown>";
  return window_exe_name(windows, *window).value_or("<unknown>");
}

// Closes a shell surface in front and waits for the start window; the reason
// when it did not come back.
std::optional<std::string> return_to_start_window(PasteContext& context, WindowId start) {
  auto& windows = *context.windows;
  auto& timer = *context.timer;
  if (!windows.is_window(start)) return "the window is gone";
  if (windows.is_minimised(start)) return "the window is minimised";
  if (!windows.send_escape()) return "Esc could not be sent";
  const auto sent = timer.now();
  bool activated = false;
  for (;;) {
    if (timer.now() - sent >= kStartWindowWait) return "timed out";
    timer.sleep_for(kStartWindowPoll);
    const auto front = windows.foreground_window();
    const auto name = front_name(windows, front);
    if (is_shell_surface(name)) continue;
    if (front == start) {
      clipboard_log()->info("Paste target: {} (back in front after {} ms)", name,
                            std::chrono::duration_cast<Millis>(timer.now() - sent).count());
      return std::nullopt;
    }
    if (!activated) {
      activated = true;
      windows.activate(start);
    }
  }
}

Status check_target(PasteContext& context) {
  auto& windows = *context.windows;
  const auto name = front_name(windows, windows.foreground_window());
  if (!is_shell_surface(name)) {
    clipboard_log()->info("Paste target: {}", name);
    return {};
  }
  const auto start = context.start_window ? context.start_window->get() : std::nullopt;
  if (!start) {
    clipboard_log()->warn(
        "Paste target is {}, a shell surface, and the dictation has no window to go back to; not pasting", name);
    return fail(std::string(kPasteRefused));
  }
  clipboard_log()->warn("Paste target is {}, a shell surface; closing it and returning to the start window", name);
  if (auto reason = return_to_start_window(context, *start)) {
    clipboard_log()->warn("Start window not back in front ({}); not pasting", *reason);
    return fail(std::string(kPasteRefused));
  }
  return {};
}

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

Status type_directly(InputState& input, const std::string& text) {
  auto lease = lock_input_or_fresh(input, "direct typing");
  auto keys = lease_simulator(lease);
  auto typed = keys ? (*keys)->type_text(text) : Status(std::unexpected(keys.error()));
  if (!typed) return fail("Failed to send text directly: " + typed.error().message);
  return {};
}

Status press_submit(InputState& input, settings::AutoSubmitKey key) {
  auto lease = lock_input_or_fresh(input, "enter after paste");
  auto keys = lease_simulator(lease);
  if (!keys) return fail("Failed to press Return key: " + keys.error().message);
  auto& k = **keys;
  const auto step = [&](NamedKey named, Direction direction, const char* failure) -> Status {
    if (auto sent = k.key(named, direction); !sent) return fail(failure + sent.error().message);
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
  return done;
}

}  // namespace

void note_start_window(WindowSystem& windows, StartWindow& start_window) {
  const auto front = windows.foreground_window();
  if (!front) {
    start_window.set(std::nullopt);
    return;
  }
  const auto name = window_exe_name(windows, *front);
  start_window.set(name && is_shell_surface(*name) ? std::nullopt : front);
}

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

Status paste(PasteContext& context, const std::string& text, bool press_enter, bool allow_auto_submit) {
  auto& timer = *context.timer;
  const auto start = timer.now();
  const auto s = context.settings();
  if (s.paste_method != PasteMethod::None) {
    if (auto checked = check_target(context); !checked) return checked;
  }
  auto method = s.paste_method;
  if (method == PasteMethod::Automatic) {
    const auto front = context.windows->foreground_window();
    method = resolve_paste_method(method, front ? window_exe_name(*context.windows, *front) : std::nullopt);
    if (front && takes_no_paste_keystroke(context.windows->window_class(*front))) {
      clipboard_log()->debug(
          "Paste target takes no paste keystroke (xterm and kin, by WM_CLASS): typing the text instead");
      method = PasteMethod::Direct;
    }
  }
  clipboard_log()->info("Using paste method: {}, delay before: {}ms, delay after: {}ms", paste_method_log_name(method),
                        s.paste_delay_ms, s.paste_delay_after_ms);
  if (!context.input) return fail("the key simulator's state is not initialised");
  auto& input = *context.input;

  Status delivered;
  switch (method) {
    case PasteMethod::CtrlV:
    case PasteMethod::ShiftInsert:
    case PasteMethod::CtrlShiftV:
      delivered = paste_via_clipboard(context.clipboard_paste, input, text, method,
                                      Millis(static_cast<Millis::rep>(s.paste_delay_ms)),
                                      Millis(static_cast<Millis::rep>(s.paste_delay_after_ms)), start);
      break;
    case PasteMethod::Direct:
      delivered = type_directly(input, text);
      break;
    case PasteMethod::None:
      clipboard_log()->info("PasteMethod::None selected - skipping paste action");
      break;
    case PasteMethod::ExternalScript:
      delivered = deliver_by_script(context, s, text);
      break;
    case PasteMethod::Automatic:
      break;
  }
  if (!delivered) return delivered;

  std::optional<settings::AutoSubmitKey> submit;
  if (allow_auto_submit && method != PasteMethod::None && s.auto_submit) {
    submit = press_enter ? settings::AutoSubmitKey::Enter : s.auto_submit_key;
  } else if (press_enter) {
    submit = settings::AutoSubmitKey::Enter;
  }
  if (submit) {
    timer.sleep_for(kSubmitPause);
    if (auto pressed = press_submit(input, *submit); !pressed) return pressed;
  }

  if (s.clipboard_handling == settings::ClipboardHandling::CopyToClipboard) {
    // The text is to stay: a restore still waiting must not take it for a
    // clipboard manager's copy of the dictation and put the old content back.
    if (context.clipboard_paste.slot) (void)context.clipboard_paste.slot->take();
    if (auto copied = context.clipboard->write_text(text); !copied) {
      return fail("Failed to copy to clipboard: " + copied.error().message);
    }
  }
  return {};
}

}  // namespace parlavo::delivery
