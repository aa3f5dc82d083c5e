#pragma once
// The paste entry on the KWin test desktop as the program puts it together
// there (make_desktop_paste): the data-control clipboard, the RemoteDesktop
// portal's keyboard, the window in front from the KWin script and the field
// from the accessibility bus, read before the keystroke and watched by the
// restore. Each restore runs on a thread of its own; its
// result is kept for the caller to wait on. The calling process must be a
// client of the KWin desktop already.

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delivery/desktop_paste.hpp"
#include "delivery/paste.hpp"
#include "delivery/paste_restore.hpp"
#include "platform/atspi/actor.hpp"
#include "platform/desktop.hpp"
#include "platform/session.hpp"
#include "platform/wayland/kwin/kwin_active_window.hpp"
#include "platform/wayland_desktop.hpp"
#include "runtime/main_loop.hpp"
#include "tests/support/wayland_keys.hpp"

namespace parlavo::test {

struct KwinPasteRig {
  // `script_folder`: where the KWin script of the rig's own view of the
  // window in front is written (the paste has the desktop's).
  Status open(const std::string& script_folder) {
    const auto env = platform::read_session_env();
    auto opened = platform::WaylandDesktop::open(platform::choose(env, platform::probe(env)));
    if (!opened) return std::unexpected(opened.error());
    wayland = std::move(*opened);
    if (!wayland->clipboard) return fail("no data-control clipboard");
    desktop = std::make_shared<platform::Desktop>(wayland);
    platform::wayland::KwinActiveWindowOptions options;
    options.script_folder = script_folder;
    auto started = platform::wayland::KwinActiveWindow::start(options);
    if (!started) return std::unexpected(started.error());
    windows = std::move(*started);
    auto factory = platform::key_factory(wayland);
    if (!factory) return fail("no simulated keyboard");
    auto keys = factory();
    if (!keys) return std::unexpected(keys.error());
    delivery::DesktopPasteParts parts;
    parts.timer = timer;
    parts.loop = loop_timer;
    parts.settings = [this] { return settings; };
    parts.input = std::make_shared<delivery::InputState>(std::move(*keys), std::move(factory), timer);
    parts.run_restore = [this](delivery::RestoreContext restore, delivery::RestoreJob job) -> Status {
      std::lock_guard lock(restores_mutex);
      restores.push_back(std::async(std::launch::async, [this, restore = std::move(restore), job = std::move(job)] {
        const auto result = delivery::run_paste_restore(restore, job);
        return Restore{result, job.keystroke, timer->now(), job.field != nullptr};
      }));
      return {};
    };
    auto paste = delivery::make_desktop_paste(*desktop, std::move(parts));
    if (!paste) return std::unexpected(paste.error());
    context = std::move(paste->paste);
    clipboard = context->clipboard;
    fields = context->clipboard_paste.fields;
    slot = context->clipboard_paste.slot;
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
  std::shared_ptr<platform::Desktop> desktop;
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
  std::shared_ptr<delivery::PasteRestoreSlot> slot;
  settings::AppSettings settings;
  std::shared_ptr<delivery::PasteContext> context;
  std::mutex restores_mutex;
  std::vector<std::future<Restore>> restores;
};

}  // namespace parlavo::test
