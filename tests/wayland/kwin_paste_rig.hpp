#pragma once
// The paste entry over the KWin parts on the KWin test desktop, as the
// program puts them together there: the data-control clipboard, the
// RemoteDesktop portal's keyboard, the window in front from the KWin script
// and the field from the accessibility bus, read before the keystroke and
// watched by the restore. Each restore runs on a thread of its own; its
// result is kept for the caller to wait on. The calling process must be a
// client of the KWin desktop already.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delivery/fields/field_probes.hpp"
#include "delivery/paste.hpp"
#include "delivery/paste_restore.hpp"
#include "platform/atspi/actor.hpp"
#include "platform/session.hpp"
#include "platform/wayland/kwin/kwin_active_window.hpp"
#include "platform/wayland/kwin/kwin_field_probe.hpp"
#include "platform/wayland/kwin/kwin_window_system.hpp"
#include "platform/wayland_desktop.hpp"
#include "runtime/main_loop.hpp"
#include "tests/support/wayland_keys.hpp"

namespace parlavo::test {

struct KwinPasteRig {
  // `script_folder`: where the KWin script of the window in front is
  // written.
  Status open(const std::string& script_folder) {
    const auto env = platform::read_session_env();
    auto desktop = platform::WaylandDesktop::open(platform::choose(env, platform::probe(env)));
    if (!desktop) return std::unexpected(desktop.error());
    wayland = std::move(*desktop);
    if (!wayland->clipboard) return fail("no data-control clipboard");
    platform::wayland::KwinActiveWindowOptions options;
    options.script_folder = script_folder;
    auto started = platform::wayland::KwinActiveWindow::start(options);
    if (!started) return std::unexpected(started.error());
    windows = std::move(*started);
    auto factory = platform::key_factory(wayland);
    if (!factory) return fail("no simulated keyboard");
    auto keys = factory();
    if (!keys) return std::unexpected(keys.error());
    fields = std::make_shared<delivery::fields::AccessibleFieldProbe>(
        std::make_shared<platform::wayland::KwinFieldFinder>(actor, windows));
    clipboard = wayland->clipboard_port();
    context = std::make_shared<delivery::PasteContext>();
    context->timer = timer;
    context->loop = loop_timer;
    context->windows = std::make_shared<platform::wayland::KwinWindowSystem>(windows, wayland->escape());
    context->clipboard = clipboard;
    context->input = std::make_shared<delivery::InputState>(std::move(*keys), std::move(factory), timer);
    context->start_window = std::make_shared<delivery::StartWindow>();
    context->settings = [this] { return settings; };
    context->clipboard_paste = delivery::ClipboardPasteContext{
        .timer = timer,
        .loop = loop_timer,
        .clipboard = clipboard,
        .slot = slot,
        .fields = fields,
        .exclusions = {},
        .held_keys = nullptr,
        .start_restore = [this](delivery::RestoreJob job) -> Status {
          delivery::RestoreContext restore{.timer = timer,
                                           .clipboard = clipboard,
                                           .slot = slot,
                                           .fields = fields,
                                           .exclusions = {},
                                           .dictation_left_on_clipboard = {}};
          std::lock_guard lock(restores_mutex);
          restores.push_back(std::async(std::launch::async, [this, restore, job] {
            const auto result = delivery::run_paste_restore(restore, job);
            return Restore{result, job.keystroke, timer->now(), job.field != nullptr};
          }));
          return {};
        },
        .dictation_left_on_clipboard = {},
    };
    return {};
  }

  // Runs the main loop (this thread's) until the paste has ended.
  Status paste(const std::string& text) {
    std::optional<Status> outcome;
    delivery::paste(*context, text, false, false, [&](Status pasted) {
      outcome = std::move(pasted);
      loop.quit();
    });
    if (!outcome) loop.run();
    return outcome.value_or(fail("the paste never ended"));
  }

  struct Restore {
    delivery::RestoreResult result;
    delivery::Instant keystroke;
    delivery::Instant ended;
    bool field_found = false;  // the paste found the field before its keystroke
  };
  // The restore of the paste started last, once it has ended.
  std::optional<Restore> last_restore() {
    std::future<Restore> last;
    {
      std::lock_guard lock(restores_mutex);
      if (restores.empty()) return std::nullopt;
      last = std::move(restores.back());
      restores.pop_back();
    }
    return last.get();
  }

  std::shared_ptr<platform::atspi::AtspiActor> actor = platform::atspi::AtspiActor::process_actor();
  std::shared_ptr<platform::WaylandDesktop> wayland;
  std::shared_ptr<platform::wayland::KwinActiveWindow> windows;
  std::shared_ptr<delivery::FieldProbe> fields;
  std::shared_ptr<delivery::ClipboardPort> clipboard;
  std::shared_ptr<delivery::SystemTimer> timer = std::make_shared<delivery::SystemTimer>();
  // The main loop is the constructing thread's; pastes wait on its timers.
  MainLoop loop;
  std::shared_ptr<delivery::MainLoopTimer> loop_timer =
      std::make_shared<delivery::MainLoopTimer>([this](delivery::Duration delay, std::function<void()> task) {
        loop.post_after(delay, std::move(task));
        return true;
      });
  std::shared_ptr<delivery::PasteRestoreSlot> slot = std::make_shared<delivery::PasteRestoreSlot>();
  settings::AppSettings settings;
  std::shared_ptr<delivery::PasteContext> context;
  std::mutex restores_mutex;
  std::vector<std::future<Restore>> restores;
};

}  // namespace parlavo::test
