#pragma once
// The paste entry over the X11 parts on the test display: the framework's
// X11 clipboard, the XTest keyboard and the window manager's windows. The
// restore runs on a thread of its own as in the application; its results are
// kept for the test to wait on. With a field probe, the field is read before
// the keystroke and the restore waits for it.

#include <atomic>
#include <chrono>
#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/paste.hpp"
#include "delivery/paste_queue.hpp"
#include "delivery/paste_restore.hpp"
#include "platform/x11/x11_clipboard_port.hpp"
#include "platform/x11/x11_held_keys.hpp"
#include "platform/x11/x11_window_system.hpp"
#include "platform/x11/xtest_keys.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/desktop_support.hpp"

namespace parlavo::delivery::x11 {

// The clipboard another program set is served once that program owns the
// selection; xclip takes it in the background after it returned.
inline bool clipboard_reads(const std::string& expected) { return test::clipboard_serves(expected); }

struct X11PasteRig {
  explicit X11PasteRig(std::shared_ptr<FieldProbe> fields = nullptr) : fields(std::move(fields)) {}

  Status open() {
    auto fw_clipboard = platform::x11::X11Clipboard::open();
    if (!fw_clipboard) return std::unexpected(fw_clipboard.error());
    clipboard = std::make_shared<platform::x11::X11ClipboardPort>(
        std::shared_ptr<platform::x11::X11Clipboard>(std::move(*fw_clipboard)));
    auto windows = platform::x11::X11WindowSystem::open();
    if (!windows) return std::unexpected(windows.error());
    auto keys = platform::x11::XTestKeySimulator::open();
    if (!keys) return std::unexpected(keys.error());
    auto held = platform::x11::X11HeldKeys::open();
    if (!held) return std::unexpected(held.error());
    context = std::make_shared<PasteContext>();
    context->timer = timer;
    context->loop = loop_timer;
    context->windows = std::shared_ptr<WindowSystem>(std::move(*windows));
    context->clipboard = clipboard;
    context->input =
        std::make_shared<InputState>(std::move(*keys), platform::x11::xtest_key_simulator_factory(), timer);
    context->start_window = std::make_shared<StartWindow>();
    context->settings = [this] { return settings; };
    context->clipboard_paste = ClipboardPasteContext{
        .timer = timer,
        .loop = loop_timer,
        .clipboard = clipboard,
        .slot = slot,
        .fields = fields,
        .exclusions = [this] { return excluded(); },
        .held_keys = std::shared_ptr<HeldKeys>(std::move(*held)),
        .start_restore = [this](RestoreJob job) -> Status {
          RestoreContext restore{.timer = timer,
                                 .clipboard = clipboard,
                                 .slot = slot,
                                 .fields = fields,
                                 .exclusions = [this] { return excluded(); },
                                 .dictation_left_on_clipboard = [this] { ++left_on_clipboard; }};
          if (on_restore) on_restore(job);
          std::lock_guard lock(restores_mutex);
          restores.push_back(
              std::async(std::launch::async, [restore, job] { return run_paste_restore(restore, job); }));
          return {};
        },
        .dictation_left_on_clipboard = [this] { ++left_on_clipboard; },
    };
    return {};
  }

  // Runs the main loop (this thread's) until the paste has ended.
  Status paste(const std::string& text, bool press_enter = false, bool allow_auto_submit = false) {
    std::optional<Status> outcome;
    delivery::paste(*context, text, press_enter, allow_auto_submit, [&](Status pasted) {
      outcome = std::move(pasted);
      loop.quit();
    });
    if (!outcome) loop.run();
    return outcome.value_or(fail("the paste never ended"));
  }
  // Runs the main loop until the pastes asked for so far have ended.
  void finish_pastes() {
    std::function<void()> check = [&] {
      if (!context->queue->busy()) return loop.quit();
      loop.post_after(std::chrono::milliseconds(1), check);
    };
    loop.post_to_main(check);
    loop.run();
  }

  // The programs whose fields are not read, as the user has them now.
  std::vector<std::string> excluded() {
    std::lock_guard lock(exclusions_mutex);
    return exclusions;
  }
  void exclude(std::vector<std::string> programs) {
    std::lock_guard lock(exclusions_mutex);
    exclusions = std::move(programs);
  }

  // The results of the restores started so far, waiting for each.
  std::vector<RestoreResult> restore_results() {
    std::lock_guard lock(restores_mutex);
    std::vector<RestoreResult> out;
    for (auto& restore : restores) out.push_back(restore.get());
    restores.clear();
    return out;
  }

  std::shared_ptr<FieldProbe> fields;
  std::shared_ptr<SystemTimer> timer = std::make_shared<SystemTimer>();
  // The main loop is the constructing thread's; pastes wait on its timers.
  MainLoop loop;
  std::shared_ptr<MainLoopTimer> loop_timer =
      std::make_shared<MainLoopTimer>([this](Duration delay, std::function<void()> task) {
        loop.post_after(delay, std::move(task));
        return true;
      });
  std::shared_ptr<platform::x11::X11ClipboardPort> clipboard;
  std::shared_ptr<PasteRestoreSlot> slot = std::make_shared<PasteRestoreSlot>();
  settings::AppSettings settings;
  std::shared_ptr<PasteContext> context;
  std::mutex restores_mutex;
  std::vector<std::future<RestoreResult>> restores;
  std::atomic<int> left_on_clipboard{0};  // how often the user was told to paste by hand
  std::function<void(const RestoreJob&)> on_restore;  // called as each restore starts
  std::mutex exclusions_mutex;
  std::vector<std::string> exclusions;
};

}  // namespace parlavo::delivery::x11
