/*
 * Drives the start and stop of a dictation action against ports that do no real work. The ports
 * and the UI double append a short word per call to one shared log, so a test can compare the
 * order of side effects across both as a single string. A test sets plain fields on the ports,
 * presses through the rig, then reads the log or the values the ports kept. Beside these, the
 * settings fallback runs on a real store in a temporary directory, and the language hint and
 * application names are checked on their functions directly.
 */
#include "dictation/transcribe_action.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "dictation/app_context.hpp"
#include "dictation/hosted_fallback.hpp"
#include "prompt/voice_styles.hpp"
#include "settings/voice_styles.hpp"
#include "tests/support/temp_dir.hpp"
#include "coordinator_doubles.hpp"
#include "actions_ui_double.hpp"

namespace parlavo::dictation {
namespace {

using namespace std::chrono_literals;
using testing::RecordedCalls;
using testing::UiDouble;

// Answers come from the public fields, which a test sets before the press. Calls whose arguments
// matter more than their order, such as the delayed task, the application name and the after-stop
// request, are kept in fields and leave no trace in the log. The voice-detection preload and the
// start-window note leave none either, so an expected string says nothing about them.
class TranscribePortsDouble final : public TranscribePorts {
 public:
  explicit TranscribePortsDouble(RecordedCalls& calls) : calls_(calls) {}

  bool dictation_allowed() override { return signed_in; }
  bool has_account_state() override { return true; }
  settings::AppSettings read_settings() override { return stored; }
  // Changes the stored settings as well as logging, so a later read_settings in the same press
  // sees the hosted mode and the start can go on in it.
  Status write_hosted_recognition() override {
    stored.recognition_mode = settings::RecognitionMode::Hosted;
    calls_.add("settings-written");
    return {};
  }
  std::optional<bool> any_model_downloaded() override { return model_downloaded; }
  void initiate_model_load() override { calls_.add("model-load"); }
  void preload_vad() override {}
  std::optional<SelectedModelInfo> model_info(const std::string&) override { return model; }
  void start_live_stream() override { calls_.add("live-stream"); }
  void start_chunked() override { calls_.add("chunked"); }
  // A missing hint is logged as "-", which keeps it apart from a hint that is present but empty.
  void start_hosted_stream(std::optional<std::string> hint) override {
    calls_.add("hosted-stream:" + hint.value_or("-"));
  }
  void end_stream_feed() override { calls_.add("end-feed"); }
  void abandon_hosted_stream() override { calls_.add("abandon-stream"); }
  void warm_refine_connection() override { calls_.add("warm-up"); }
  std::optional<std::string> foreground_image_path() override { return foreground; }
  void set_app_context(std::optional<std::string> name) override { app_context = std::move(name); }
  void note_start_window() override {}
  bool microphone_stream_open() override { return stream_open; }
  // The hook runs before the log entry, so whatever it causes stands ahead of "record:" in the
  // log. The entry is written even when the start is scripted to fail, which is why the failure
  // test still expects it.
  recording::StartStatus start_recording(const std::string& binding, std::uint8_t mode) override {
    if (during_start) during_start();
    calls_.add("record:" + binding + "/vad" + std::to_string(mode));
    if (start_error) return std::unexpected(*start_error);
    return {};
  }
  void start_feedback(FeedbackOrder) override { calls_.add("feedback"); }
  void remove_mute() override { calls_.add("unmute"); }
  void report_microphone_unavailable() override { calls_.add("mic-unavailable"); }
  void play_stop_sound() override { calls_.add("stop-sound"); }
  // A fixed number that the stop test looks for in the handed-over request.
  std::uint64_t cancel_generation() override { return 5; }
  void register_cancel_binding(const std::string& binding) override { calls_.add("register-cancel:" + binding); }
  void unregister_cancel_binding() override { calls_.add("unregister-cancel"); }
  // Ignores the delay and keeps the task, so a test decides when the timer fires. A second call
  // replaces the task kept before.
  void after_delay(std::chrono::milliseconds, std::function<void()> task) override { delayed = std::move(task); }
  void spawn_after_stop(AfterStopRequest request) override { handed_over = request; }

  bool signed_in = true;
  settings::AppSettings stored;
  std::optional<bool> model_downloaded = true;
  std::optional<SelectedModelInfo> model;
  std::optional<std::string> foreground;
  // Starts with a leftover name so that an expected empty value holds only if the press really
  // overwrote it.
  std::optional<std::string> app_context = "stale";
  bool stream_open = true;
  std::optional<recording::StartError> start_error;
  std::function<void()> during_start;
  std::function<void()> delayed;
  std::optional<AfterStopRequest> handed_over;

 private:
  RecordedCalls& calls_;
};

// The log is declared first because the ports keep a reference to it and are built from it by the
// initialisers below. Settings, clock and log carry over from one press to the next on the same
// rig.
struct TranscribeRig {
  RecordedCalls calls;
  std::shared_ptr<TranscribePortsDouble> ports = std::make_shared<TranscribePortsDouble>(calls);
  std::shared_ptr<UiDouble> ui = std::make_shared<UiDouble>(calls);
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  TranscribeDeps deps{ports, ui, clock};
  // Keeps the log of a plain press short. A test that needs either feature switches it on after
  // building the rig.
  TranscribeRig() {
    ports->stored.context_awareness = false;
    ports->stored.streaming_enabled = false;
  }
  // Builds a new action for each press, so whatever must last between presses, such as the time of
  // the last warm-up, cannot live in the action object.
  void press(bool post_process = false) {
    TranscribeAction(deps, post_process).start(post_process ? kTranscribeWithPostProcess : kTranscribe, "k");
  }
};

TEST(TranscribeStart, SignInGateRefusesWithTheNoticeAndNoRecording) {
  TranscribeRig rig;
  rig.ports->signed_in = false;
  rig.press();
  EXPECT_EQ(rig.calls.joined(), "notice:notice.signInRequired");
}

TEST(TranscribeStart, LocalWithoutAModelFallsBackToHostedThroughTheLockedUpdate) {
  // Created before the press, since the warning is logged while the start runs.
  parlavo::testing::LogCapture capture;
  TranscribeRig rig;
  rig.ports->model_downloaded = false;
  rig.ports->stored.streaming_enabled = true;
  rig.ports->stored.selected_language = "de";
  rig.press();
  EXPECT_EQ(rig.ports->stored.recognition_mode, settings::RecognitionMode::Hosted);
  // No model load; the dictation goes to the hosted stream with the hint.
  EXPECT_EQ(rig.calls.joined(),
            "settings-written hosted-stream:de record:transcribe/vad1 feedback tray:recording overlay:recording "
            "register-cancel:transcribe");
  bool warned = false;
  for (const auto& line : capture.lines())
    warned |= line.message.ends_with("the setting is put back (occurrence 1)");
  EXPECT_TRUE(warned);
}

TEST(TranscribeStart, HostedFallbackIsWrittenToTheStoreAndAnnounced) {
  parlavo::testing::TempDir dir;
  std::vector<std::string> announced;
  {
    settings::SettingsStore store(settings::SettingsStoreConfig{dir.path(), {}});
    // Another writer's change made before the fallback must survive it.
    ASSERT_TRUE(store.update_settings([](settings::AppSettings& s) { s.push_to_talk = false; }));
    ASSERT_TRUE(write_hosted_recognition(store, [&](std::string_view setting, std::string_view value) {
      announced.push_back(std::string(setting) + "=" + std::string(value));
    }));
    // The change has to be on disk before a second store reads the same directory. The inner scope
    // also ends the first store before the second one opens.
    ASSERT_TRUE(store.flush());
  }
  settings::SettingsStore reopened(settings::SettingsStoreConfig{dir.path(), {}});
  const auto stored = reopened.get_settings();
  EXPECT_EQ(stored.recognition_mode, settings::RecognitionMode::Hosted);
  EXPECT_FALSE(stored.push_to_talk);
  // The value is announced as JSON text, hence the quotes around hosted, and exactly one
  // announcement is expected.
  EXPECT_EQ(announced, std::vector<std::string>{"recognition_mode=\"hosted\""});
}

// Voice detection switched off gives mode 0 whatever the model. Switched on, it gives 2 for a
// streaming model and 1 for a batch or unknown one. Chunked work needs both a batch model and
// voice detection, so the batch model without it starts no live feed at all. The hosted case loads
// no model, and it opens no hosted stream here because the rig has streaming off.
TEST(TranscribeStart, LivePlanAndVadModeFollowTheModelAndSettings) {
  struct Case {
    const char* name;
    std::optional<SelectedModelInfo> model;
    bool vad;
    settings::RecognitionMode mode;
    const char* plan;
  };
  using enum settings::RecognitionMode;
  const Case cases[] = {
      {"unknown model", std::nullopt, true, Local, "model-load record:transcribe/vad1"},
      {"unknown model, vad off", std::nullopt, false, Local, "model-load record:transcribe/vad0"},
      {"streaming model", SelectedModelInfo{true}, true, Local, "model-load live-stream record:transcribe/vad2"},
      {"streaming model, vad off", SelectedModelInfo{true}, false, Local,
       "model-load live-stream record:transcribe/vad0"},
      {"batch model", SelectedModelInfo{false}, true, Local, "model-load chunked record:transcribe/vad1"},
      {"batch model, vad off", SelectedModelInfo{false}, false, Local, "model-load record:transcribe/vad0"},
      {"hosted", SelectedModelInfo{true}, true, Hosted, "record:transcribe/vad2"},
  };
  for (const auto& c : cases) {
    TranscribeRig rig;
    rig.ports->model = c.model;
    rig.ports->stored.vad_enabled = c.vad;
    rig.ports->stored.recognition_mode = c.mode;
    rig.press();
    // Compares just the beginning, as feedback and overlay entries follow. The prefix still rules
    // out extra steps before the recording: a stray "chunked" after "model-load" would break the
    // match.
    EXPECT_TRUE(rig.calls.joined().starts_with(c.plan)) << c.name << ": " << rig.calls.joined();
  }
}

// An empty expected string stands for no hint. Other forms are dropped, not repaired: "DE" is not
// lowered to "de", and "de-DE" is not cut down to it.
TEST(TranscribeStart, HostedStreamLanguageHintIsTwoLowerCaseLettersOnly) {
  for (auto [selected, hint] : {std::pair{"de", "de"}, {"auto", ""}, {"DE", ""}, {"de-DE", ""}, {"zh-Hant", ""}}) {
    EXPECT_EQ(hosted_language_hint(selected).value_or(""), hint) << selected;
  }
}

TEST(TranscribeStart, ForegroundApplicationNames) {
  struct Case {
    std::optional<std::string> path;
    bool context_awareness;
    std::optional<std::string> name;
  };
  // The name is the part after the last slash or backslash, without a closing ".exe", looked up
  // regardless of case and kept as it is when unknown. So "MyTool.Portable.exe" loses just its
  // last suffix, and ".hidden" stays whole. A path ending in a slash has no file name and gives no
  // name, and with context awareness off even a known path gives none.
  const Case cases[] = {
      {"C:\\Program Files\\Code.exe", true, "Visual Studio Code"},
      {"/usr/share/code/code", true, "Visual Studio Code"},
      {"/usr/lib/firefox/FIREFOX", true, "Firefox"},
      {"D:\\tools\\MyTool.Portable.exe", true, "MyTool.Portable"},
      {"/usr/libexec/gnome-terminal-server", true, "GNOME Terminal"},
      {"/opt/tools/my-tool", true, "my-tool"},
      {"/home/u/.hidden", true, ".hidden"},
      {"/usr/bin/", true, std::nullopt},
      {std::nullopt, true, std::nullopt},
      {"/usr/bin/firefox", false, std::nullopt},
  };
  for (const auto& c : cases) {
    TranscribeRig rig;
    rig.ports->foreground = c.path;
    rig.ports->stored.context_awareness = c.context_awareness;
    rig.press();
    EXPECT_EQ(rig.ports->app_context, c.name) << c.path.value_or("<no window>");
  }
}

// The names Linux gives a window's process, next to the Windows names that
// older dictations stored.
TEST(TranscribeStart, ForegroundApplicationTableKnowsLinuxAndWindowsNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/opt/google/chrome/chrome", "Google Chrome"},
      {"/usr/lib/chromium/chromium", "Chromium"},
      {"/usr/lib/firefox-esr/firefox-esr", "Firefox"},
      {"/usr/share/code/code", "Visual Studio Code"},
      {"/usr/lib/thunderbird/thunderbird", "Thunderbird"},
      {"/usr/lib/slack/slack", "Slack"},
      {"/usr/share/discord/Discord", "Discord"},
      {"/usr/bin/telegram-desktop", "Telegram"},
      {"/opt/Signal/signal-desktop", "Signal"},
      {"/opt/Obsidian/obsidian", "Obsidian"},
      {"/usr/lib/libreoffice/program/soffice.bin", "LibreOffice"},
      {"/usr/libexec/gnome-terminal-server", "GNOME Terminal"},
      {"/usr/bin/konsole", "Konsole"},
      {"/usr/bin/xterm", "XTerm"},
      {"/usr/bin/mousepad", "Mousepad"},
      {"/usr/bin/gedit", "gedit"},
      {"C:\\Program Files\\Microsoft Office\\WINWORD.EXE", "Word"},
      {"C:\\Windows\\explorer.exe", "Windows Explorer"},
      {"olk.exe", "Outlook"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(name_foreground_application(path), name) << path;
  // The classifier sorts the Linux names like the Windows ones.
  EXPECT_EQ(prompt::style_for_app(*name_foreground_application("/usr/bin/telegram-desktop"))->id, "chat");
  // code-oss is not in the table above; here its style is checked and not its display name.
  EXPECT_EQ(prompt::style_for_app(*name_foreground_application("/usr/bin/code-oss"))->id, "editor");
}

// Presses fall at 0, 20, 50 and 110 seconds on the manual clock, and the first and third warm the
// connection.
TEST(TranscribeStart, RefineWarmUpAtMostOnceInFiftySeconds) {
  TranscribeRig rig;
  auto warmups = [&] {
    auto joined = rig.calls.joined();
    int n = 0;
    for (auto at = joined.find("warm-up"); at != std::string::npos; at = joined.find("warm-up", at + 1)) ++n;
    return n;
  };
  rig.press(true);
  rig.clock->advance(20s);
  rig.press(true);
  EXPECT_EQ(warmups(), 1);
  // 20 s + 30 s reaches exactly fifty since the first warm-up, so the limit itself already allows
  // a new one. The press at 20 s must not restart the count, or only 30 s would have passed here.
  rig.clock->advance(30s);
  rig.press(true);
  EXPECT_EQ(warmups(), 2);
  // Enough time has passed again, but a dictation without post-processing has no use for the
  // connection.
  rig.clock->advance(60s);
  rig.press(false);
  EXPECT_EQ(warmups(), 2);
}

TEST(TranscribeStart, RecordingFailureCleansUpAndTellsTheUser) {
  using recording::StartFailure;
  struct Case {
    StartFailure kind;
    const char* told;
  };
  // The kind decides, not the text: every case carries a text that would
  // mislead a reader of words.
  const Case cases[] = {
      {StartFailure::PermissionDenied, "notice:notice.micPermission"},
      {StartFailure::NoMicrophone, "notice:notice.noInputDevice"},
      {StartFailure::MicrophoneUnresponsive, "mic-unavailable"},
      {StartFailure::RecordingFailed, "notice:notice.recordingFailed"},
  };
  // One text with words that fit three of the four kinds, so a start that searched the message
  // would pick the wrong notice in at least one case.
  const std::string misleading = "no input device found: access is denied, did not start within 3 s";
  for (const auto& c : cases) {
    TranscribeRig rig;
    rig.ports->start_error = recording::StartError{c.kind, misleading};
    rig.press();
    // The clean-up is the same for every kind and comes before the user is told. It ends the feed
    // and abandons the hosted stream even though this dictation is local. No feedback entry and no
    // cancel binding may appear, since no recording began.
    EXPECT_EQ(rig.calls.joined(), std::string("model-load record:transcribe/vad1 unmute end-feed abandon-stream "
                                              "overlay:hide tray:idle ") +
                                      c.told)
        << c.told;
    // The general failure notice also hands the original text on to the user.
    if (c.kind == StartFailure::RecordingFailed) {
      EXPECT_EQ(rig.ui->notices.at(0).value("error"), misleading);
    }
  }
}

TEST(TranscribeStart, FeedbackComesBeforeTheRecordingOnlyWithAnAlwaysOnMicrophone) {
  for (bool always_on : {true, false}) {
    TranscribeRig rig;
    rig.ports->stored.always_on_microphone = always_on;
    rig.press();
    auto joined = rig.calls.joined();
    // Positions in the joined log stand for the order of calls. The colon in "record:" keeps the
    // search from matching "tray:recording".
    EXPECT_EQ(joined.find("feedback") < joined.find("record:"), always_on) << joined;
  }
}

TEST(TranscribeStart, StartingOverlayOnlyWhileAColdStartIsStillRunning) {
  {
    TranscribeRig rig;
    rig.press();
    EXPECT_FALSE(rig.ports->delayed) << "a warm stream starts no timer";
  }
  {
    TranscribeRig rig;
    rig.ports->stream_open = false;
    rig.press();
    ASSERT_TRUE(rig.ports->delayed);
    // The task outlives the start it belongs to, so it has to notice that the start is over and
    // leave the recording overlay alone.
    rig.ports->delayed();  // fires after the start finished
    EXPECT_EQ(rig.calls.joined().find("overlay:starting"), std::string::npos);
  }
  {
    TranscribeRig rig;
    rig.ports->stream_open = false;
    // Runs inside start_recording, so the timer must have been set before the recording is asked
    // for; otherwise the kept task would be empty and calling it would throw.
    rig.ports->during_start = [&] { rig.ports->delayed(); };  // fires while the stream opens
    rig.press();
    EXPECT_EQ(rig.calls.joined(),
              "model-load overlay:starting record:transcribe/vad1 feedback tray:recording overlay:recording "
              "register-cancel:transcribe");
  }
}

TEST(TranscribeStop, HandsTheDictationToTheAfterStopPipeline) {
  TranscribeRig rig;
  // Stops on a new action that never started, so the stop must draw all it needs from its
  // arguments, the ports and the post-processing flag. The cancel binding goes first and the sound
  // comes last, after the mute is lifted.
  TranscribeAction(rig.deps, true).stop(kTranscribeWithPostProcess, "k");
  EXPECT_EQ(rig.calls.joined(), "unregister-cancel tray:transcribing overlay:transcribing unmute stop-sound");
  ASSERT_TRUE(rig.ports->handed_over);
  EXPECT_EQ(rig.ports->handed_over->binding_id, kTranscribeWithPostProcess);
  EXPECT_TRUE(rig.ports->handed_over->post_process);
  EXPECT_EQ(rig.ports->handed_over->generation, 5U);
}

}  // namespace
}  // namespace parlavo::dictation
