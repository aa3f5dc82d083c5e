/*
 * Checks how handle_shortcut_event routes a key event by its binding, by press or release and by
 * whether a recording runs. HandlerRig fills the dependencies with an action that writes down its
 * calls, so a case sends one event and compares the joined calls as one string. Dictation bindings
 * go through a TranscriptionCoordinator instead, which works through a queue before it calls the
 * action, so that test calls sync() before it reads the calls.
 */
#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "dictation/shortcut_handler.hpp"
#include "coordinator_doubles.hpp"

namespace parlavo::dictation {
namespace {

using testing::RecordedCalls;

class NamedAction final : public ShortcutAction {
 public:
  explicit NamedAction(RecordedCalls& calls) : calls_(calls) {}
  void start(std::string_view id, std::string_view key) override {
    calls_.add("start:" + std::string(id) + "/" + std::string(key));
  }
  void stop(std::string_view id, std::string_view key) override {
    calls_.add("stop:" + std::string(id) + "/" + std::string(key));
  }

 private:
  RecordedCalls& calls_;
};

// The is_recording callback captures this rig's address, so a rig has to stay where it was built:
// a copy would go on asking the first rig's flag.
struct HandlerRig {
  RecordedCalls calls;
  std::atomic<bool> recording{false};
  std::shared_ptr<ActionMap> map = std::make_shared<ActionMap>();
  ShortcutHandlerDeps deps;
  HandlerRig() {
    auto action = std::make_shared<NamedAction>(calls);
    for (auto id : {kCancel, kReplayLast, kTranscribe}) (*map)[std::string(id)] = action;
    deps.read_settings = [] { return settings::AppSettings{}; };
    deps.actions = map;
    deps.is_recording = [this] { return recording.load(); };
  }
};

TEST(ShortcutHandler, RoutesNonDictationBindingsToTheirActions) {
  struct Case {
    const char* binding;
    bool pressed;
    bool recording;
    const char* calls;
  };
  // A cancel_held press is expected to reach the action under the id "cancel", so the handler has
  // to map the one binding to the other before it looks up the action.
  const Case cases[] = {
      {"replay_last", true, false, "start:replay_last/k"},
      {"replay_last", false, false, "stop:replay_last/k"},
      {"cancel", true, true, "start:cancel/k"},
      {"cancel_held", true, true, "start:cancel/k"},
      // Outside a recording the cancel key does nothing; its release never.
      {"cancel", true, false, ""},
      {"cancel_held", true, false, ""},
      {"cancel", false, true, ""},
      {"cancel_held", false, true, ""},
      {"no_such_binding", true, false, ""},
  };
  // A new rig for each case keeps the calls of one row out of the next.
  for (const auto& c : cases) {
    HandlerRig rig;
    rig.recording = c.recording;
    handle_shortcut_event(rig.deps, c.binding, "k", c.pressed);
    EXPECT_EQ(rig.calls.joined(), c.calls) << c.binding << " pressed=" << c.pressed << " rec=" << c.recording;
  }
}

TEST(ShortcutHandler, DictationBindingsGoToTheCoordinatorWithTheSettingsModes) {
  HandlerRig rig;
  auto coordinator = std::make_shared<TranscriptionCoordinator>(
      CoordinatorDeps{rig.map, [&] { return rig.recording.load(); }, make_system_clock(), {}});
  rig.deps.coordinator = [&] { return coordinator; };
  rig.deps.read_settings = [] {
    settings::AppSettings s;
    s.push_to_talk = false;
    return s;
  };
  handle_shortcut_event(rig.deps, kTranscribe, "ctrl+space", true);
  ASSERT_TRUE(coordinator->sync());
  // Toggle mode from the settings: the release does not stop it.
  handle_shortcut_event(rig.deps, kTranscribe, "ctrl+space", false);
  ASSERT_TRUE(coordinator->sync());
  EXPECT_EQ(rig.calls.joined(), "start:transcribe/ctrl+space");
}

TEST(ShortcutHandler, WarnsWhenThereIsNoCoordinatorOrNoAction) {
  parlavo::testing::LogCapture capture;
  HandlerRig rig;
  handle_shortcut_event(rig.deps, kTranscribe, "k", true);
  // The id is not in the rig's map, and the warning has to carry the id, the shortcut and the
  // press state.
  handle_shortcut_event(rig.deps, "mystery", "alt+m", true);
  std::vector<std::string> warnings;
  for (const auto& line : capture.lines())
    if (line.level == spdlog::level::warn) warnings.push_back(line.message);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "TranscriptionCoordinator is not initialized",
                          "No action defined in ACTION_MAP for shortcut ID 'mystery'. Shortcut: 'alt+m', Pressed: true"}));
}

}  // namespace
}  // namespace parlavo::dictation
