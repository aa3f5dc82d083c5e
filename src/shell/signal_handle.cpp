/*
 * Turns the command line of a later start into one action in the running instance. The installed
 * handler moves the list to the main thread, where options are tested in a fixed order and the
 * first match wins, whatever their order in the list. Command mode, undo and cancel then run on
 * short-lived threads, so the main thread does not wait for them.
 */
#include "shell/signal_handle.hpp"

#include <algorithm>
#include <thread>

#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::shell {
namespace {

constexpr const char* kHotkeyText = "CLI";

bool has(const ArgumentList& args, std::string_view option) {
  return std::find(args.begin(), args.end(), option) != args.end();
}

// Runs `body` on a short-lived named thread that nobody joins.
void detached(const char* name, std::function<void()> body) {
  try {
    start_detached_thread(name, [body = std::move(body)] {
      // An unset hook arrives as an empty function; calling it would throw inside the thread and
      // end the process.
      if (body) body();
    });
  } catch (const std::system_error&) {
    // A forwarded command whose thread cannot start is passed over: the
    // running instance goes on as it was.
  }
}

}  // namespace

void SignalHandle::handle_forwarded_args(const ArgumentList& args) {
  auto& hooks = app_.hooks();
  if (has(args, "--quit")) {
    log::get("parlavo_app_lib")->info("quit requested by a second start; shutting down");
    app_.exit(0);
    return;
  }
  for (auto [option, binding] : {std::pair{"--toggle-transcription", "transcribe"},
                                 std::pair{"--toggle-post-process", "transcribe_with_post_process"}}) {
    if (!has(args, option)) continue;
    // The option is compared first, so --toggle-post-process leaves the flag set. The exchange
    // clears it, so one call of drop_next_toggle() drops one toggle at most.
    if (std::string_view(option) == "--toggle-transcription" && drop_next_toggle_.exchange(false)) {
      log::get("parlavo_app_lib::signal_handle")
          ->info("the dictation key that started Parlavo was released: no recording");
      return;
    }
    if (!hooks.send_coordinator_input) {
      log::get("parlavo_app_lib::signal_handle")->warn("TranscriptionCoordinator not initialized");
      return;
    }
    hooks.send_coordinator_input(binding, kHotkeyText, true, false, false);
    return;
  }
  if (has(args, "--toggle-command-mode")) {
    bool before = command_mode_pressed_.load();
    // A failed exchange reloads `before`, so the loop retries with the current value. From false,
    // the first call sends pressed = true and the next sends false.
    while (!command_mode_pressed_.compare_exchange_weak(before, !before)) {
    }
    const bool pressed = !before;
    auto handler = hooks.handle_shortcut_event;
    detached("cli-command-mode", [handler, pressed] {
      if (handler) handler("command_mode", kHotkeyText, pressed);
    });
    return;
  }
  if (has(args, "--undo-command")) {
    auto handler = hooks.handle_shortcut_event;
    detached("cli-undo-command", [handler] {
      if (handler) handler("undo_command", kHotkeyText, true);
    });
    return;
  }
  if (has(args, "--cancel")) {
    detached("cli-cancel", hooks.cancel_current_operation);
    return;
  }
  if (hooks.show_main_window) hooks.show_main_window();
}

InstanceHandler SignalHandle::forward_to_main_thread() {
  // The handler keeps `this`, so the SignalHandle must outlive both the handler and the calls it
  // has queued.
  return [this](ArgumentList args) {
    app_.main_loop().run_on_main([this, args = std::move(args)] { handle_forwarded_args(args); });
  };
}

}  // namespace parlavo::shell
