/*
 * Calls the settings command functions directly, with no dispatcher between, and checks what each
 * leaves behind: the stored JSON record, the emitted events, the logged warnings and the calls
 * received by recording doubles. Two tables carry most of the work, one for values that are stored
 * as given or normalised and one for choice strings that fall back to a default. Rows of a table
 * share one store, so each row has to cope with what earlier rows wrote. The remaining tests cover
 * the write lock, the post-processing gate and baseline, voice styles, script path checks,
 * autostart, log level and the serialized key order.
 */
#include "commands/settings_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/hotkey_backend_commands.hpp"
#include "settings_command_fixture.hpp"

namespace parlavo::commands::testing {
namespace {

using settings::AppSettings;

// Adds to the shared command fixture the three things some setters reach beyond the store: an
// autostart entry, a log double and a counted reload request. Members here are built after the
// base class, so their initialisers may use temp_.
class SettingsCommandsTest : public CommandTest {
 protected:
  // Runs while autostart_ is being initialised, so it may read base members such as temp_ but none
  // declared further down in this class. config_home lies under the temp directory to keep the
  // test's entry apart from the user's own configuration.
  fw::AutostartOptions autostart_options() const {
    fw::AutostartOptions options;
    options.executable = "/usr/bin/parlavo";
    options.config_home = temp_.path() / "config";
    return options;
  }
  // The running log as the shell hands it down: what the commands set.
  struct LoggingDouble final : RunLogging {
    // Fixed at false. The test of the debug flag passes the flag to get_app_settings as an
    // argument and does not go through this double.
    bool debug_flag() const override { return false; }
    void set_level(settings::LogLevel value) override { level = value; }
    void set_frontend_enabled(bool enabled) override { frontend_enabled = enabled; }
    // Empty until set_level is called, so a comparison with an expected level also fails when the
    // command never reached the log.
    std::optional<settings::LogLevel> level;
    // Starts false, so finding it true proves that a command called set_frontend_enabled(true).
    bool frontend_enabled = false;
  };
  fw::Autostart autostart_{autostart_options()};
  LoggingDouble logging_;
  // Counts runs of request_reload_, which holds this fixture's address and adds one per call.
  int reloads_ = 0;
  std::function<void()> request_reload_ = [this] { ++reloads_; };
};

// One row of the setter table: the call to make, the one key it may change, and the traces it
// should leave. A row that names no announcement and no effects asserts that there are none.
struct SetterCase {
  std::string name;
  std::function<Status()> call;
  std::string key;
  // Holds the JSON form and not the C++ value, so an enum is given by its serialized name:
  // RecognitionMode::Hosted is expected as "hosted".
  nlohmann::json stored;
  bool announces = false;
  // Calls expected on the effects double, followed by those expected on the shortcuts double.
  std::vector<std::string> effects = {};
};

// Every setter writes exactly its key, announces only where it should, and
// reaches its running part only after the lock is released.
TEST_F(SettingsCommandsTest, EachSetterStoresItsKeyAndAnnouncesOnlyWhereItShould) {
  auto& s = store();
  // The rows run in this order on one store and nothing is reset between them. Most store the
  // value as passed, but seen_version shows trimming: a space, a no-break space and a trailing tab
  // around 2.0.0 are gone from both the record and the event. The float settings use 7.5 and 0.5
  // because binary floating point holds both exactly, so the JSON comparison needs no tolerance.
  const std::vector<SetterCase> cases = {
      {"ptt", [&] { return change_ptt_setting(s, false); }, "push_to_talk", false},
      {"audio_feedback", [&] { return change_audio_feedback_setting(s, true); }, "audio_feedback", true},
      {"translate", [&] { return change_translate_to_english_setting(s, true); }, "translate_to_english", true},
      {"auto_submit", [&] { return change_auto_submit_setting(s, true); }, "auto_submit", true},
      {"context", [&] { return change_context_awareness_setting(s, false); }, "context_awareness", false},
      {"learning", [&] { return change_correction_learning_setting(s, true); }, "correction_learning_enabled", true},
      {"experimental", [&] { return change_experimental_enabled_setting(s, true); }, "experimental_enabled", true},
      {"hint", [&] { return change_correction_learning_hint_dismissed_setting(s, true); },
       "correction_learning_hint_dismissed", true},
      {"mute", [&] { return change_mute_while_recording_setting(s, true); }, "mute_while_recording", true},
      {"double_tap", [&] { return change_hands_free_double_tap_setting(s, true); }, "hands_free_double_tap_enabled",
       true},
      {"enter", [&] { return change_enter_after_dictation_setting(s, true); }, "enter_after_dictation_enabled", true},
      {"vad", [&] { return change_vad_enabled_setting(s, false); }, "vad_enabled", false},
      {"streaming", [&] { return change_streaming_enabled_setting(s, false); }, "streaming_enabled", false},
      {"raw", [&] { return change_raw_capture_setting(s, true); }, "raw_capture_enabled", true},
      {"whisper", [&] { return change_whisper_audio_ctx_setting(s, false); }, "whisper_audio_ctx_enabled", false},
      {"start_hidden", [&] { return change_start_hidden_setting(s, events_, true); }, "start_hidden", true, true},
      {"autostart", [&] { return change_autostart_setting(s, events_, autostart_, true); }, "autostart_enabled", true,
       true},
      {"debug", [&] { return change_debug_mode_setting(s, events_, &logging_, true); }, "debug_mode", true, true},
      {"update_checks", [&] { return change_update_checks_setting(s, events_, false); }, "update_checks_enabled", false,
       true},
      {"whats_new", [&] { return change_show_whats_new_on_update_setting(s, events_, false); },
       "show_whats_new_on_update", false, true},
      {"post_process",
       [&] { return change_post_process_enabled_setting(s, shortcuts_, gate_, false); },
       "post_process_enabled",
       false,
       false,
       {"sync_cleanup off 6"}},
      {"volume", [&] { return change_audio_feedback_volume_setting(s, 7.5F); }, "audio_feedback_volume", 7.5},
      {"threshold", [&] { return change_word_correction_threshold_setting(s, 0.5); }, "word_correction_threshold", 0.5},
      {"extra_buffer", [&] { return change_extra_recording_buffer_setting(s, 250); }, "extra_recording_buffer_ms", 250},
      {"paste_delay", [&] { return change_paste_delay_ms_setting(s, 0); }, "paste_delay_ms", 0},
      {"paste_after", [&] { return change_paste_delay_after_ms_setting(s, 5); }, "paste_delay_after_ms", 5},
      {"timeout", [&] { return change_post_process_timeout_setting(s, 0); }, "post_process_timeout_secs", 0},
      {"sound", [&] { return change_sound_theme_setting(s, "pop"); }, "sound_theme", "pop"},
      {"theme", [&] { return change_theme_setting(s, effects_, "dark"); }, "theme", "dark", false, {"theme dark"}},
      {"position",
       [&] { return change_overlay_position_setting(s, effects_, "top"); },
       "overlay_position",
       "top",
       false,
       {"overlay on"}},
      {"style",
       [&] { return change_overlay_style_setting(s, effects_, overlay_, "none"); },
       "overlay_style",
       "none",
       false,
       {"overlay off"}},
      {"paste_method", [&] { return change_paste_method_setting(s, "ctrl_v"); }, "paste_method", "ctrl_v"},
      {"typing_tool", [&] { return change_typing_tool_setting(s, "xdotool"); }, "typing_tool", "xdotool"},
      {"clipboard", [&] { return change_clipboard_handling_setting(s, "copy_to_clipboard"); }, "clipboard_handling",
       "copy_to_clipboard"},
      {"submit_key", [&] { return change_auto_submit_key_setting(s, "ctrl_enter"); }, "auto_submit_key", "ctrl_enter"},
      {"mode", [&] { return change_recognition_mode_setting(s, settings::RecognitionMode::Hosted); },
       "recognition_mode", "hosted"},
      {"language", [&] { return change_selected_language_setting(s, "de"); }, "selected_language", "de"},
      {"app_language",
       [&] { return change_app_language_setting(s, effects_, "de"); },
       "app_language",
       "de",
       false,
       {"tray menu de"}},
      {"script", [&] { return change_external_script_path_setting(s, "/usr/bin/true"); }, "external_script_path",
       "/usr/bin/true"},
      {"seen_version", [&] { return change_whats_new_last_seen_version_setting(s, events_, " \u00a02.0.0\t"); },
       "whats_new_last_seen_version", "2.0.0", true},
      {"log_level", [&] { return set_log_level(s, &logging_, settings::LogLevel::Warn); }, "log_level", "warn"},
      {"tray",
       [&] {
         // The lambda returns a Status of its own to fit the column, so the success check below
         // says nothing about this setter. The stored value and the "tray hidden" effect decide
         // the row.
         change_show_tray_icon_setting(s, effects_, false);
         return Status{};
       },
       "show_tray_icon",
       false,
       false,
       {"tray hidden"}},
      {"accelerator",
       [&] {
         // Hands over request_reload_, whose runs are not checked per row but through the total in
         // reloads_ after the loop.
         change_transcribe_accelerator_setting(s, request_reload_, settings::TranscribeAcceleratorSetting::Gpu);
         return Status{};
       },
       "transcribe_accelerator", "gpu"},
      {"gpu",
       [&] {
         // The second of the two rows that are given request_reload_. Here too the returned Status
         // is the lambda's own.
         change_transcribe_gpu_device(s, request_reload_, 1);
         return Status{};
       },
       "transcribe_gpu_device", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken afresh for each row, because the record already carries the changes of the rows before
    // it.
    auto expected = stored();
    // If the record already held the target value, a setter that did nothing would pass the
    // comparison. A new row must therefore differ from the default and from whatever an earlier
    // row stored under the same key.
    ASSERT_NE(expected[c.key], c.stored) << "pick a value other than the current one";
    expected[c.key] = c.stored;
    // Drops what the previous row recorded, so the exact comparisons below see this call alone.
    clear_emitted();
    effects_.calls.clear();
    shortcuts_.calls.clear();

    ASSERT_TRUE(c.call());

    // Compares the whole record and not just the one key, so a setter that also disturbs another
    // setting fails here.
    EXPECT_EQ(stored(), expected);
    // Spells the event as its name, a space and compact JSON. For the start_hidden row that is
    // settings-changed {"setting":"start_hidden","value":true}. Rows without an announcement
    // expect an empty list, so a stray event fails them.
    const std::vector<std::string> announced =
        c.announces ? std::vector<std::string>{"settings-changed " +
                                               nlohmann::json{{"setting", c.key}, {"value", c.stored}}.dump()}
                    : std::vector<std::string>{};
    EXPECT_EQ(emitted(), announced);
    // Joins both recorders into one list, effects first. No row expects calls on both, so the
    // relative order of the two doubles never comes into play.
    auto effects = effects_.calls;
    effects.insert(effects.end(), shortcuts_.calls.begin(), shortcuts_.calls.end());
    EXPECT_EQ(effects, c.effects);
  }
  // Read once for the whole table. The loop empties the calls lists but leaves these two flags
  // alone, so a call made under the lock in an early row still shows here.
  EXPECT_FALSE(effects_.called_under_lock);
  EXPECT_FALSE(shortcuts_.called_under_lock);
  EXPECT_FALSE(emitted_under_lock());
  // Set by the debug row, the one that switches debug mode on with the log double attached.
  EXPECT_TRUE(logging_.frontend_enabled);
  // The log_level row comes after the debug row, so its Warn is the last level the log received.
  // Swapping those rows could change this value.
  EXPECT_EQ(logging_.level, settings::LogLevel::Warn);
  // One run each from the accelerator and gpu rows.
  EXPECT_EQ(reloads_, 2);
  EXPECT_TRUE(autostart_.is_enabled().value());
}

// One row of the fallback table: store a valid choice, pass the given one, then compare the stored
// string and the warnings. Several rows share a key, which is why each first sets its own starting
// value.
struct ChoiceCase {
  std::function<Status(std::string_view)> call;
  std::string valid;  // stored first, so the fallback shows
  std::string given;
  std::string key;
  std::string stored;
  std::string warning;  // empty: none
};

TEST_F(SettingsCommandsTest, UnknownChoiceStringsStoreTheFallbackWithTheirWarning) {
  auto& s = store();
  // Matching is exact, including case: "Pop" is unknown although "pop" is valid, and falls back to
  // marimba with a warning. Two rows expect silence: "none" as overlay position becomes bottom and
  // "live" as overlay style becomes minimal, both without a warning, whereas "left" also becomes
  // bottom but is reported. An empty submit key counts as unknown too.
  const std::vector<ChoiceCase> cases = {
      {[&](auto t) { return change_sound_theme_setting(s, t); }, "pop", "Pop", "sound_theme", "marimba",
       "Invalid sound theme 'Pop', defaulting to marimba"},
      {[&](auto t) { return change_theme_setting(s, effects_, t); }, "dark", "Dark", "theme", "system",
       "Invalid theme 'Dark', defaulting to system"},
      {[&](auto t) { return change_overlay_position_setting(s, effects_, t); }, "top", "none", "overlay_position",
       "bottom", ""},
      {[&](auto t) { return change_overlay_position_setting(s, effects_, t); }, "top", "left", "overlay_position",
       "bottom", "Invalid overlay position 'left', defaulting to bottom"},
      {[&](auto t) { return change_overlay_style_setting(s, effects_, overlay_, t); }, "none", "live", "overlay_style",
       "minimal", ""},
      {[&](auto t) { return change_overlay_style_setting(s, effects_, overlay_, t); }, "none", "Minimal",
       "overlay_style", "minimal", "Invalid overlay style 'Minimal', defaulting to minimal"},
      {[&](auto t) { return change_paste_method_setting(s, t); }, "direct", "paste", "paste_method", "automatic",
       "Invalid paste method 'paste', defaulting to automatic"},
      {[&](auto t) { return change_typing_tool_setting(s, t); }, "wtype", "Xdotool", "typing_tool", "auto",
       "Invalid typing tool 'Xdotool', defaulting to auto"},
      {[&](auto t) { return change_clipboard_handling_setting(s, t); }, "copy_to_clipboard", "keep",
       "clipboard_handling", "dont_modify", "Invalid clipboard handling 'keep', defaulting to dont_modify"},
      {[&](auto t) { return change_auto_submit_key_setting(s, t); }, "cmd_enter", "", "auto_submit_key", "enter",
       "Invalid auto submit key '', defaulting to enter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_TRUE(c.call(c.valid));
    // Forgets anything logged while the valid value was stored, so the warnings compared below
    // belong to the given value.
    log_.clear();
    // Success is required even for an unknown string: these setters replace bad input and do not
    // refuse it.
    ASSERT_TRUE(c.call(c.given));
    EXPECT_EQ(stored()[c.key], c.stored);
    // An empty warning stands for no warnings at all, not for one with empty text.
    const auto expected = c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning};
    EXPECT_EQ(log_.warnings(), expected);
  }
}

TEST_F(SettingsCommandsTest, OverlayStyleNoneClearsTheFlagBeforeTheOverlayIsPlaced) {
  // Starts with "none" so that the following style has to bring the overlay back. The fallback
  // table shows "live" being stored as minimal, and that is enough to expect "overlay on". The
  // exact list also rules out extra calls.
  ASSERT_TRUE(change_overlay_style_setting(store(), effects_, overlay_, "none"));
  ASSERT_TRUE(change_overlay_style_setting(store(), effects_, overlay_, "live"));
  EXPECT_EQ(effects_.calls, (std::vector<std::string>{"overlay off", "overlay on"}));
}

TEST_F(SettingsCommandsTest, ASetterRefusesACallerThatAlreadyHoldsTheLock) {
  // Held by this same thread for the rest of the test. The setter must return a failure at once,
  // since waiting for the lock here would never end.
  std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
  EXPECT_FALSE(change_ptt_setting(store(), false));
  // Still true after a request for false, so the refused call wrote nothing. The read happens
  // while the lock is held, so get_settings has to work without acquiring it.
  EXPECT_EQ(store().get_settings().push_to_talk, true);
}

// Each writer re-reads under the lock, so two writers of different keys lose
// none of each other's changes.
TEST_F(SettingsCommandsTest, ConcurrentSettersLoseNoUpdate) {
  constexpr int kRounds = 300;
  // This thread counts paste_delay_ms from 1 to 300 while the main thread does the same for
  // extra_recording_buffer_ms. Both go through the same record, which gives a stale copy many
  // chances to overwrite the other key.
  std::thread other([&] {
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(change_paste_delay_ms_setting(store(), i));
  });
  for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(change_extra_recording_buffer_setting(store(), i));
  // Both writers must be finished before the final read, or a value below kRounds could simply
  // mean the thread was still running.
  other.join();
  const auto s = store().get_settings();
  // Suppose one writer took its copy when the other key stood at 299 and wrote it back after 300
  // was stored: the other key would end at 299 and fail.
  EXPECT_EQ(s.paste_delay_ms, kRounds);
  EXPECT_EQ(s.extra_recording_buffer_ms, kRounds);
}

TEST_F(SettingsCommandsTest, PostProcessingHotkeysStayOffBehindAClosedGate) {
  // Closes the gate before either call. Both calls still report success, but neither may reach the
  // shortcuts double.
  gate_.allowed = false;
  ASSERT_TRUE(change_post_process_enabled_setting(store(), shortcuts_, gate_, false));
  ASSERT_TRUE(set_post_process_baseline(store(), shortcuts_, gate_, "stark"));
  EXPECT_TRUE(shortcuts_.calls.empty());
  EXPECT_TRUE(store().get_settings().post_process_enabled);
}

TEST_F(SettingsCommandsTest, PostProcessBaseline) {
  auto& s = store();
  ASSERT_TRUE(set_post_process_baseline(s, shortcuts_, gate_, "stark"));
  EXPECT_EQ(get_post_process_baseline(s), "stark");
  // "roh" is represented by post-processing being off and not by a stored baseline. The enum keeps
  // Stark, while the getter answers "roh" as long as the switch is off.
  ASSERT_TRUE(set_post_process_baseline(s, shortcuts_, gate_, "roh"));
  EXPECT_FALSE(s.get_settings().post_process_enabled);
  EXPECT_EQ(s.get_settings().post_process_baseline, settings::PostProcessBaseline::Stark);
  EXPECT_EQ(get_post_process_baseline(s), "roh");
  // Choosing a level again turns post-processing back on and replaces the kept Stark.
  ASSERT_TRUE(set_post_process_baseline(s, shortcuts_, gate_, "leicht"));
  EXPECT_EQ(get_post_process_baseline(s), "leicht");
  // One sync for each accepted change, on, off and on, following the enabled state after stark,
  // roh and leicht.
  EXPECT_EQ(shortcuts_.calls,
            (std::vector<std::string>{"sync_cleanup on 6", "sync_cleanup off 6", "sync_cleanup on 6"}));

  shortcuts_.calls.clear();
  // Remembered so that the refused call can be shown not to have written the file.
  const auto writes = s.file_writes();
  // Unlike the choice setters, this one has no fallback: a difference in case alone is an error,
  // and it leaves shortcuts and file untouched.
  auto refused = set_post_process_baseline(s, shortcuts_, gate_, "Leicht");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unknown post-processing baseline 'Leicht': expected 'roh', 'leicht' or 'stark'");
  EXPECT_TRUE(shortcuts_.calls.empty());
  EXPECT_EQ(s.file_writes(), writes);
}

TEST_F(SettingsCommandsTest, VoiceStyles) {
  auto& s = store();
  // Turns a result into text, so a failed comparison prints the message and success reads "ok".
  const auto error_of = [](const Status& status) { return status ? std::string("ok") : status.error().message; };
  // A variant is checked against its own style: "standard" is refused for mail although editor
  // carries it. An unknown style id is reported as such, whichever variant comes with it.
  EXPECT_EQ(error_of(set_voice_style_variant(s, "mail", "standard")), "'standard' is not one of 'mail's variants");
  EXPECT_EQ(error_of(set_voice_style_variant(s, "memo", "locker")), "Voice Style with id 'memo' not found");
  EXPECT_EQ(error_of(set_voice_style_enabled(s, "memo", false)), "Voice Style with id 'memo' not found");
  EXPECT_EQ(error_of(set_voice_style_variant(s, "chat", "sehr_locker")), "ok");
  EXPECT_EQ(error_of(set_voice_style_enabled(s, "editor", false)), "ok");

  const auto styles = stored()["voice_styles"];
  // The record keeps styles as an array, so they are searched by id. An absent id gives a null
  // value, whose members also read as null and so fail the comparisons below.
  const auto by_id = [&](std::string_view id) {
    for (const auto& style : styles) {
      if (style["id"] == id) return style;
    }
    return nlohmann::json();
  };
  EXPECT_EQ(by_id("chat")["variant"], "sehr_locker");
  EXPECT_EQ(by_id("editor")["enabled"], false);
  // Switching a style off leaves its variant alone, and the refused change above left mail at its
  // earlier variant.
  EXPECT_EQ(by_id("editor")["variant"], "standard");
  EXPECT_EQ(by_id("mail")["variant"], "sachlich");
}

TEST_F(SettingsCommandsTest, ExcludedAppsAreTrimmedLowerCasedAndKeepDuplicates) {
  // Six entries become four. Trimming covers the ideographic space U+3000 as well as spaces and
  // tabs, entries that are empty after trimming are dropped, and lower-casing reaches beyond
  // ASCII, turning Ä into ä. Order is kept and so is the repeated code.exe.
  ASSERT_TRUE(update_correction_learning_excluded_apps(
      store(), {"  Slack.EXE\u3000", "", " \t ", "ÄRGER.exe", "code.exe", "code.exe"}));
  EXPECT_EQ(store().get_settings().correction_learning_excluded_apps,
            (std::vector<std::string>{"slack.exe", "ärger.exe", "code.exe", "code.exe"}));
}

// Delivery runs the stored program with the dictated text, so only a program
// nobody else can swap may be stored.
TEST_F(SettingsCommandsTest, ExternalScriptPathTakesOnlyASafeExecutable) {
  const auto dir = temp_.path() / "scripts";
  std::filesystem::create_directories(dir);
  // Creates a script with exactly the given mode. The chmod is needed because a newly written file
  // gets no execute bits and its mode depends on the umask. Owner 0 means leave the owner as
  // created.
  const auto make = [&](const std::string& name, mode_t mode, uid_t owner = 0) {
    const auto path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
    if (owner != 0) {
      // Passing -1 as the group leaves the group unchanged.
      EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }
    return path.string();
  };
  struct Case {
    std::optional<std::string> path;
    bool accepted;
  };
  // Only root can give files away, so the row for a foreign owner depends on who runs the test. As
  // root, stranger is 65534, the file is handed over and must be refused. Otherwise stranger is 0,
  // make skips the chown, the file stays the caller's own and the row expects acceptance.
  const uid_t stranger = ::getuid() == 0 ? 65534 : 0;
  // The files are created while this list is built, so they exist before the first check;
  // missing.sh is never created. The relative path and the directory are refused for their form
  // and kind, not for their permission bits.
  const std::vector<Case> cases = {
      {make("ok.sh", 0755), true},
      {"/usr/bin/true", true},
      {make("group_writable.sh", 0775), false},
      {make("world_writable.sh", 0757), false},
      {make("not_executable.sh", 0644), false},
      {make("strangers.sh", 0755, stranger), ::getuid() != 0 && stranger == 0},
      {"relative/ok.sh", false},
      {dir.string(), false},
      {(dir / "missing.sh").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(*c.path);
    // Clears the setting before each row, so a refused path leaves nullopt and not the path
    // accepted by an earlier row.
    ASSERT_TRUE(change_external_script_path_setting(store(), std::nullopt));
    EXPECT_EQ(change_external_script_path_setting(store(), c.path).has_value(), c.accepted);
    EXPECT_EQ(store().get_settings().external_script_path, c.accepted ? c.path : std::nullopt);
  }

  // Stores a valid path first, so that the empty string has something to clear. It is accepted and
  // ends as nullopt, not as an empty path.
  ASSERT_TRUE(change_external_script_path_setting(store(), "/usr/bin/true"));
  ASSERT_TRUE(change_external_script_path_setting(store(), ""));
  EXPECT_EQ(store().get_settings().external_script_path, std::nullopt);
}

TEST_F(SettingsCommandsTest, AutostartIsReadFromTheEntryNotTheSetting) {
  ASSERT_TRUE(change_autostart_setting(store(), events_, autostart_, true));
  EXPECT_EQ(get_autostart_enabled(autostart_).value(), true);
  // Deletes the entry behind the setting's back, as a user might. The getter now answers false
  // while the stored setting stays true.
  std::filesystem::remove(autostart_.entry_path().value());
  EXPECT_EQ(get_autostart_enabled(autostart_).value(), false);
  EXPECT_TRUE(store().get_settings().autostart_enabled);
  // Switching off must succeed even though the entry is already gone.
  ASSERT_TRUE(change_autostart_setting(store(), events_, autostart_, false));
  EXPECT_EQ(get_available_typing_tools(), std::vector<std::string>{"auto"});
}

TEST_F(SettingsCommandsTest, LogLevelReachesTheRunningLog) {
  for (const auto level : {settings::LogLevel::Trace, settings::LogLevel::Debug, settings::LogLevel::Info,
                           settings::LogLevel::Warn, settings::LogLevel::Error}) {
    ASSERT_TRUE(set_log_level(store(), &logging_, level));
    EXPECT_EQ(logging_.level, level);
    EXPECT_EQ(store().get_settings().log_level, level);
  }
  // Without a running log (no shell) the setting is still stored.
  ASSERT_TRUE(set_log_level(store(), nullptr, settings::LogLevel::Info));
  // The loop ended on Error, so reading Info shows that this last call really wrote.
  EXPECT_EQ(store().get_settings().log_level, settings::LogLevel::Info);
}

TEST_F(SettingsCommandsTest, DebugFlagIsLaidOverACopyAndNeverWrittenBack) {
  // Stores a level other than Trace first, so the flag's overlay can be told apart from the stored
  // value.
  ASSERT_TRUE(set_log_level(store(), &logging_, settings::LogLevel::Error));
  // With the flag set, the returned record reports debug_mode on and level Trace, while the stored
  // one keeps false and Error. With the flag off, the returned record equals the stored one.
  const auto seen = get_app_settings(store(), true);
  EXPECT_TRUE(seen.debug_mode);
  EXPECT_EQ(seen.log_level, settings::LogLevel::Trace);
  const auto kept = store().get_settings();
  EXPECT_FALSE(kept.debug_mode);
  EXPECT_EQ(kept.log_level, settings::LogLevel::Error);
  EXPECT_EQ(get_app_settings(store(), false), kept);
}

TEST_F(SettingsCommandsTest, TheRecordCrossesWithItsEightyKeysInOrder) {
  // Written out by hand so that adding, renaming or moving a field fails the test until this list
  // is changed as well.
  const std::vector<std::string> keys = {"settings_schema_version",
                                         "bindings",
                                         "push_to_talk",
                                         "audio_feedback",
                                         "audio_feedback_volume",
                                         "sound_theme",
                                         "start_hidden",
                                         "autostart_enabled",
                                         "update_checks_enabled",
                                         "show_whats_new_on_update",
                                         "whats_new_last_seen_version",
                                         "selected_model",
                                         "onboarding_completed",
                                         "always_on_microphone",
                                         "selected_microphone",
                                         "microphone_priority",
                                         "clamshell_microphone",
                                         "selected_output_device",
                                         "recognition_mode",
                                         "streaming_enabled",
                                         "translate_to_english",
                                         "selected_language",
                                         "overlay_position",
                                         "debug_mode",
                                         "log_level",
                                         "custom_words",
                                         "dictionary_replacements",
                                         "dictionary_snippets",
                                         "dictionary_sync_enabled",
                                         "dictionary_sync_consent_for",
                                         "dictionary_sync_forget_pending_for",
                                         "dictionary_sync_since",
                                         "dictionary_sync_mirror",
                                         "shared_dictionaries",
                                         "vanished_shared_dictionaries",
                                         "correction_learning_enabled",
                                         "correction_learning_excluded_apps",
                                         "correction_learning_hint_dismissed",
                                         "dismissed_correction_pairs",
                                         "dismissed_correction_words",
                                         "model_unload_timeout",
                                         "word_correction_threshold",
                                         "history_enabled",
                                         "text_retention_period",
                                         "audio_retention_enabled",
                                         "audio_retention_days",
                                         "paste_method",
                                         "clipboard_handling",
                                         "auto_submit",
                                         "auto_submit_key",
                                         "post_process_enabled",
                                         "post_process_timeout_secs",
                                         "context_awareness",
                                         "post_process_baseline",
                                         "voice_styles",
                                         "voice_styles_migrated",
                                         "mute_while_recording",
                                         "hands_free_double_tap_enabled",
                                         "enter_after_dictation_enabled",
                                         "app_language",
                                         "theme",
                                         "experimental_enabled",
                                         "keyboard_implementation",
                                         "show_tray_icon",
                                         "paste_delay_ms",
                                         "paste_delay_after_ms",
                                         "typing_tool",
                                         "external_script_path",
                                         "custom_filler_words",
                                         "transcribe_accelerator",
                                         "transcribe_gpu_device",
                                         "extra_recording_buffer_ms",
                                         "vad_enabled",
                                         "raw_capture_enabled",
                                         "whisper_audio_ctx_enabled",
                                         "overlay_style",
                                         "last_known_input_levels",
                                         "pending_mute_restore",
                                         "crash_reports",
                                         "telemetry_enabled"};
  ASSERT_EQ(keys.size(), 80U);
  std::string reply;
  get_app_settings(store(), false).serialize(reply);
  // ordered_json keeps members in the order of the text. The plain json type sorts its keys and
  // would hide a change of order.
  const auto parsed = nlohmann::ordered_json::parse(reply);
  std::vector<std::string> seen;
  for (auto it = parsed.begin(); it != parsed.end(); ++it) seen.push_back(it.key());
  EXPECT_EQ(seen, keys);
}

}  // namespace
}  // namespace parlavo::commands::testing
