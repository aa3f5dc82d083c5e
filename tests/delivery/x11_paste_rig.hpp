#pragma once
// The paste entry on the test display as the program puts it together on
// the X server's desktop (make_desktop_paste): the framework's X11
// clipboard, the XTest keyboard, the held keys and the window manager's
// windows. The restore runs on a thread of its own as in the application;
// its results are kept for the test to wait on. With a field probe, the
// field is read before the keystroke and the restore waits for it.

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

#include "delivery/desktop_paste.hpp"
#include "delivery/paste.hpp"
#include "delivery/paste_queue.hpp"
#include "delivery/paste_restore.hpp"
#include "platform/desktop.hpp"
#include "runtime/main_loop.hpp"
#include "tests/delivery/desktop_support.hpp"

namespace parlavo::delivery::x11 {

// The clipboard another program set is served once that program owns the
// selection; xclip takes it in the background after it returned.
inline bool clipboard_reads(const std::string& expected) { return test::clipboard_serves(expected); }

struct X11PasteRig {
  explicit X11PasteRig(std::shared_ptr<FieldProbe> fields = nullptr) : fields(std::move(fields)) {}

  // The paste as the program puts it together on the X server's desktop,
  // with the rig's field probe (none: no field is read).
  Status open() {
    if (auto service = desktop->open_clipboard_service(); !service) return std::unexpected(service.error());
    auto factory = desktop->key_factory({});
    auto keys = desktop->open_key_simulator(factory);
    if (!keys) return std::unexpected(keys.error());
    DesktopPasteParts parts;
    parts.timer = timer;
    parts.loop = loop_timer;
    parts.settings = [this] { return settings; };
    parts.exclusions = [this] { return excluded(); };
    parts.input = std::make_shared<InputState>(std::move(*keys), std::move(factory), timer);
    parts.left_during_paste = [this] { ++left_on_clipboard; };
    parts.left_after_restore = [this] { ++left_on_clipboard; };
    parts.run_restore = [this](RestoreContext restore, RestoreJob job) -> Status {
      if (on_restore) on_restore(job);
      std::lock_guard lock(restores_mutex);
      restores.push_back(std::async(std::launch::async, [restore = std::move(restore), job = std::move(job)] {
        return run_paste_restore(restore, job);
      }));
      return {};
    };
    parts.fields = fields;
    parts.no_fields = fields == nullptr;
    auto paste = make_desktop_paste(*desktop, std::move(parts));
    if (!paste) return std::unexpected(paste.error());
    context = std::move(paste->paste);
    clipboard = context->clipboard;
    slot = context->clipboard_paste.slot;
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
  std::shared_ptr<platform::Desktop> desktop = std::make_shared<platform::Desktop>();  // the X server's
  std::shared_ptr<ClipboardPort> clipboard;
  std::shared_ptr<PasteRestoreSlot> slot;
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
