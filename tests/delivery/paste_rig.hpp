#pragma once
// A clipboard paste on fakes: the restore jobs it starts are kept so the
// test runs them when it wants to.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/clipboard_paste.hpp"
#include "delivery/paste_restore.hpp"
#include "tests/delivery/fakes.hpp"

namespace parlavo::delivery::testing {

struct PasteRig {
  PasteRig() {
    auto recording = std::make_unique<RecordingKeys>(key_log);
    keys = recording.get();
    input = std::make_shared<InputState>(
        std::move(recording),
        [log = key_log]() -> Result<std::unique_ptr<KeySimulator>> { return std::make_unique<RecordingKeys>(log); },
        timer);
    clipboard->clock = [timer = timer] { return timer->now(); };
    context.timer = timer;
    context.loop = timer;
    context.clipboard = clipboard;
    context.slot = slot;
    context.dictation_left_on_clipboard = [this] { ++left_on_clipboard; };
    context.start_restore = [this](RestoreJob job) -> Status {
      jobs.push_back(job);
      // Inline, the restore's waits pass on the fake clock before the
      // paste's guard, as they would run beside it on their own thread.
      if (inline_restore) {
        results.push_back(restore(job));
        restored = timer->now();
      }
      return {};
    };
  }

  Status paste(const std::string& text, settings::PasteMethod method = settings::PasteMethod::CtrlV,
               Millis before = Millis(60), Millis after = Millis(60)) {
    return paste_from(timer->now(), text, method, before, after);
  }
  // A paste that began `start`: runs the fake clock until it has ended.
  Status paste_from(Instant start, const std::string& text,
                    settings::PasteMethod method = settings::PasteMethod::CtrlV, Millis before = Millis(60),
                    Millis after = Millis(60)) {
    std::optional<Status> outcome;
    paste_via_clipboard(context, *input, text, method, before, after, start,
                        [&outcome](Status s) { outcome = std::move(s); });
    while (!outcome && timer->run_next()) {
    }
    return outcome.value_or(fail("the paste never ended"));
  }
  RestoreResult restore(const RestoreJob& job) {
    return run_paste_restore(
        RestoreContext{.timer = timer,
                       .clipboard = clipboard,
                       .slot = slot,
                       .fields = field,
                       .exclusions = {},
                       .dictation_left_on_clipboard = [this] { ++left_on_clipboard; }},
        job);
  }
  // Runs `act` as the paste keystroke begins (its first key goes down).
  void at_keystroke(std::function<void()> act) {
    keys->on_event = [this, act = std::move(act)](const std::string& e) {
      if (e == "Control+") act();
    };
  }
  void watch_field() {
    field = std::make_shared<ScriptedField>();
    context.fields = field;
  }

  std::shared_ptr<FakeTimer> timer = std::make_shared<FakeTimer>();
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<PasteRestoreSlot> slot = std::make_shared<PasteRestoreSlot>();
  std::shared_ptr<ScriptedField> field;  // null: no field to watch
  std::shared_ptr<std::vector<std::string>> key_log = std::make_shared<std::vector<std::string>>();
  RecordingKeys* keys = nullptr;
  std::shared_ptr<InputState> input;
  ClipboardPasteContext context;
  std::vector<RestoreJob> jobs;
  bool inline_restore = false;
  std::vector<RestoreResult> results;
  Instant restored;  // when the last inline restore ended
  int left_on_clipboard = 0;  // how often the user was told to paste by hand
};

}  // namespace parlavo::delivery::testing
