#pragma once
// The dictation's delivery on the real desktop: the paste entry of text
// delivery, the user's clipboard, the overlay, tray and notice cards, the
// record of the last delivered text that command mode works on, and the
// field watch that learns from the user's corrections. Every paste runs on
// the main loop; the hand-off and the replay post their job there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dictation/after_stop.hpp"
#include "dictation/handoff.hpp"
#include "dictation/ui_ports.hpp"
#include "runtime/error.hpp"

namespace parlavo {
class Executor;
namespace delivery {
struct PasteContext;
class StartWindow;
namespace command_mode {
class CommandRecords;
}
namespace field_watch {
class FieldWatcher;
}
}  // namespace delivery
namespace history {
class HistoryManager;
}
}  // namespace parlavo

namespace parlavo::dictation {

// Hands a job to the main thread; false when it cannot be handed over.
using PostToMain = std::function<bool(std::function<void()>)>;

struct DesktopDeliveryConfig {
  // The paste entry (its settings reader is the one every paste uses).
  std::shared_ptr<delivery::PasteContext> paste;
  // The recording manager's cancel counter, read when the job runs.
  std::function<std::uint64_t()> cancel_generation;
  std::shared_ptr<DictationUi> ui;
  std::shared_ptr<delivery::command_mode::CommandRecords> records;
  // Null: no field watch is started.
  std::shared_ptr<delivery::field_watch::FieldWatcher> field_watch;
  PostToMain post_to_main;
};

// The delivery job's ports on the desktop; the job runs on the main thread.
std::shared_ptr<DeliveryPorts> make_desktop_delivery_ports(DesktopDeliveryConfig config);

// The `deliver` of the after-stop parts: posts deliver_on_main_thread with
// the request to the main thread; false when it could not be posted.
std::function<bool(DeliveryRequest)> make_deliver_on_main(DesktopDeliveryConfig config);

// The paste of a finished text: the trailing-space rule for the current
// settings, then the paste entry with auto-submit allowed; `done` gets its
// outcome. Main thread.
void paste_transcript(delivery::PasteContext& paste, const std::string& text, bool press_enter,
                      std::function<void(Status)> done);

// Pastes the replayed text; a failure is logged and only the refusal (a
// shell surface in front) raises a card. No overlay or tray change. Main
// thread.
void replay_paste(delivery::PasteContext& paste, std::shared_ptr<DictationUi> ui, const std::string& text);

// The replay of the last dictation: the history's newest text, pasted on
// the main thread. Blocks on the database; run it as a task.
void replay_last_dictation(const history::HistoryManager& history, const DesktopDeliveryConfig& config);

// `ui` whose tray, each time it goes idle, also empties the start window:
// the window a dictation started in is only gone back to by that
// dictation's own paste, never by a later replay or insertion.
std::shared_ptr<DictationUi> with_start_window_reset(std::shared_ptr<DictationUi> ui,
                                                     std::shared_ptr<delivery::StartWindow> start_window);

// The replay action's spawn: replay_last_dictation as a task on `executor`.
std::function<void()> make_spawn_replay(std::shared_ptr<history::HistoryManager> history,
                                        DesktopDeliveryConfig config, std::shared_ptr<Executor> executor);

}  // namespace parlavo::dictation
