/*
 * Checks how an AppSettings record is read from JSON and written back. Stored text goes through
 * from_json_value, which yields a record or an error whose exact message is compared. Records
 * leave in two forms: to_json_value makes the store form with sorted keys, and serialize fills a
 * string in declaration order. unusual_record feeds both writers, and reading their output must
 * give an equal record. The last test covers sync_selected_microphone, which derives one field
 * from another.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "runtime/json.hpp"
#include "settings/app_settings.hpp"
#include "settings/defaults.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;

// Pins the user-interface language the reader computes for an absent key.
class SettingsRecord : public ::testing::Test {
 protected:
  // The three variables are cleared because a value inherited from the machine could decide the
  // language before LANG is looked at. With LANG alone, de_DE.UTF-8 gives "de-DE", which the tests
  // below expect.
  void SetUp() override {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) ::unsetenv(name);
    ::setenv("LANG", "de_DE.UTF-8", 1);
  }
};

// Gives "ok" for a successful read, so one table can hold accepted and refused inputs. The text
// must be valid JSON, since json::parse throws on a syntax error before the reader is reached.
std::string read_error(const char* stored) {
  const auto read = AppSettings::from_json_value(json::parse(stored));
  return read ? "ok" : read.error().message;
}

// A record with every field away from its default.
AppSettings unusual_record() {
  // The round-trip tests compare whole records, so a field left at its default here would still
  // compare equal if a writer dropped it. A new field needs an unusual value in this list too.
  AppSettings s;
  s.settings_schema_version = 7;
  s.bindings = {{"x", {"x", "X", "Does x.", "alt+x", "ctrl+x"}}};
  s.push_to_talk = false;
  s.audio_feedback = true;
  s.audio_feedback_volume = 0.6F;
  s.sound_theme = SoundTheme::Custom;
  s.start_hidden = s.autostart_enabled = true;
  s.update_checks_enabled = s.show_whats_new_on_update = false;
  s.whats_new_last_seen_version = "0.9";
  s.selected_model = "tier-strong";
  s.onboarding_completed = s.always_on_microphone = true;
  s.selected_microphone = "USB \"Mic\"";
  s.microphone_priority = {"USB \"Mic\"", "default"};
  s.clamshell_microphone = "Dock";
  s.selected_output_device = "Speakers";
  s.recognition_mode = RecognitionMode::Hosted;
  s.streaming_enabled = false;
  s.translate_to_english = true;
  s.selected_language = "de";
  s.overlay_position = OverlayPosition::Top;
  s.debug_mode = true;
  s.log_level = LogLevel::Warn;
  s.custom_words = {"Grüße", "tab\there"};
  s.dictionary_replacements = {{"a", "b", true, ReplacementSource::learned()},
                               {"c", "d", false, ReplacementSource::imported("list.csv")}};
  s.dictionary_snippets = {{"sig", "Line 1\nLine 2"}};
  s.dictionary_sync_enabled = true;
  s.dictionary_sync_consent_for = "fp1";
  s.dictionary_sync_forget_pending_for = "fp2";
  s.dictionary_sync_since = "stamp";
  s.dictionary_sync_mirror = {{"word", "Grüße"}};
  s.shared_dictionaries = {{"7",
                            "Team",
                            "owner",
                            {"w"},
                            {{"s", "t", false, ReplacementSource::manual()}},
                            {{"k", "v"}},
                            "s1",
                            {{"word", "w"}},
                            {{"word", "w"}}}};
  s.vanished_shared_dictionaries = {{"8", "Gone", 3, {"x"}, {}, {{"a", "b"}}}};
  s.correction_learning_enabled = s.correction_learning_hint_dismissed = true;
  // Empty on purpose: an absent key reads as the default process list, so a written empty list
  // must come back empty instead of turning into that list.
  s.correction_learning_excluded_apps = {};
  s.dismissed_correction_pairs = {{"teh", "the"}};
  s.dismissed_correction_words = {"foo"};
  s.model_unload_timeout = ModelUnloadTimeout::Sec15;
  s.word_correction_threshold = 0.25;
  s.history_enabled = false;
  s.text_retention_period = TextRetentionPeriod::Days90;
  s.audio_retention_enabled = true;
  s.audio_retention_days = AudioRetentionPeriod::Days30;
  s.paste_method = PasteMethod::ExternalScript;
  s.clipboard_handling = ClipboardHandling::CopyToClipboard;
  s.auto_submit = true;
  s.auto_submit_key = AutoSubmitKey::CmdEnter;
  s.post_process_enabled = false;
  s.post_process_timeout_secs = 18446744073709551615ULL;
  s.context_awareness = false;
  s.post_process_baseline = PostProcessBaseline::Stark;
  s.voice_styles = {{"mail", false, "locker", "Kind regards"}};
  s.voice_styles_migrated = true;
  s.mute_while_recording = s.hands_free_double_tap_enabled = s.enter_after_dictation_enabled = true;
  s.app_language = "fr-CA";
  s.theme = Theme::Dark;
  s.experimental_enabled = true;
  s.keyboard_implementation = KeyboardImplementation::Framework;
  s.show_tray_icon = false;
  s.paste_delay_ms = 5;
  s.paste_delay_after_ms = 7;
  s.typing_tool = TypingTool::Xdotool;
  s.external_script_path = "/usr/local/bin/paste";
  s.custom_filler_words = std::vector<std::string>{};
  s.transcribe_accelerator = TranscribeAcceleratorSetting::Gpu;
  // This is the smallest 32-bit int, written as a subtraction because the literal 2147483648 does
  // not fit in an int before the minus sign is applied.
  s.transcribe_gpu_device = -2147483647 - 1;
  s.extra_recording_buffer_ms = 250;
  s.vad_enabled = false;
  s.raw_capture_enabled = true;
  s.whisper_audio_ctx_enabled = false;
  s.overlay_style = OverlayStyle::None;
  s.last_known_input_levels = {{"USB", 72.5F}, {"", 0.1F}};
  // The marker exists but holds no previous state, so it is written as an object with a null
  // member and must not collapse into plain null.
  s.pending_mute_restore = PendingMuteRestore{};
  s.crash_reports = CrashReports::Never;
  s.telemetry_enabled = true;
  return s;
}

TEST_F(SettingsRecord, EmptyObjectReadsAsTheAbsentValues) {
  const auto s = AppSettings::from_json_value(json::object()).value();
  EXPECT_EQ(s.settings_schema_version, 2U);
  EXPECT_TRUE(s.bindings.empty());
  EXPECT_TRUE(s.voice_styles.empty());
  EXPECT_FALSE(s.voice_styles_migrated);
  EXPECT_EQ(s.correction_learning_excluded_apps, default_excluded_processes());
  EXPECT_EQ(s.app_language, "de-DE");
  EXPECT_EQ(s.whats_new_last_seen_version, "1.0.5");
  EXPECT_EQ(s.selected_language, "auto");
  EXPECT_EQ(s.paste_delay_ms, 60U);
  EXPECT_EQ(s.post_process_timeout_secs, 9U);
  EXPECT_EQ(s.word_correction_threshold, 0.18);
  EXPECT_EQ(s.transcribe_gpu_device, -1);
  // Apart from the three documented keys, the absent values are the defaults.
  auto expected = get_default_settings();
  // The reader leaves these keys empty or false when they are absent, while get_default_settings
  // fills them in. Resetting them here lets the whole-record comparison cover the remaining
  // fields.
  expected.bindings.clear();
  expected.voice_styles.clear();
  expected.voice_styles_migrated = false;
  EXPECT_EQ(s, expected);
}

// Null is accepted for an optional field and refused for a plain one. A floating point number is
// an "invalid type" for an integer field, even when whole like 60.0, while an integer outside the
// range is an "invalid value". 18446744073709551616 is 2^64, one past the unsigned range, so the
// parser already holds it as a double. Unknown keys are skipped, and "Theme" with a number passes
// because names are case-sensitive.
TEST_F(SettingsRecord, ReadsEachKindStrictly) {
  const struct {
    const char* stored;
    std::string expected;
  } cases[] = {
      {R"({"selected_microphone":null})", "ok"},
      {R"({"push_to_talk":null})", "invalid type: null, expected a boolean"},
      {R"({"paste_delay_ms":60.0})", "invalid type: floating point `60.0`, expected u64"},
      {R"({"paste_delay_ms":6e1})", "invalid type: floating point `60.0`, expected u64"},
      {R"({"paste_delay_ms":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"paste_delay_ms":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"transcribe_gpu_device":2147483648})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"settings_schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"custom_words":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"custom_words":null})", "invalid type: null, expected a sequence"},
      {R"({"last_known_input_levels":null})", "invalid type: null, expected a map"},
      {R"({"last_known_input_levels":{"mic":"55"}})", "invalid type: string \"55\", expected f32"},
      {R"({"dictionary_replacements":{}})", "invalid type: map, expected a sequence"},
      {R"({"overlay_position":"Top"})", "unknown variant `Top`, expected one of `top`, `bottom`, `none`"},
      {R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
      {"5", "invalid type: integer `5`, expected struct AppSettings"},
      {"true", "invalid type: boolean `true`, expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings"},
      {R"({"Theme":5,"retired_key":{"x":1}})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.stored), c.expected) << c.stored;
}

// Covers alternative spellings that the reader accepts: a whole number for a float, a number for
// the log level, and the overlay names "none" and "live", which map to Bottom and Minimal.
TEST_F(SettingsRecord, ReadsValuesAsStored) {
  const auto s = AppSettings::from_json_value(json::parse(R"({
        "audio_feedback_volume": 1, "log_level": 3, "overlay_position": "none", "overlay_style": "live",
        "theme": "dark", "correction_learning_excluded_apps": [], "last_known_input_levels": {"mic": 55},
        "custom_filler_words": [], "transcribe_gpu_device": -1, "audio_feedback_volume": 7.5})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->audio_feedback_volume, 7.5F);  // the last of a repeated key counts
  EXPECT_EQ(s->log_level, LogLevel::Info);
  EXPECT_EQ(s->overlay_position, OverlayPosition::Bottom);
  EXPECT_EQ(s->overlay_style, OverlayStyle::Minimal);
  EXPECT_TRUE(s->correction_learning_excluded_apps.empty());
  EXPECT_EQ(s->last_known_input_levels.at("mic"), 55.0F);
  ASSERT_TRUE(s->custom_filler_words);
  EXPECT_TRUE(s->custom_filler_words->empty());

  const auto huge = AppSettings::from_json_value(json::parse(R"({"audio_feedback_volume": 1e39})"));
  EXPECT_EQ(huge->audio_feedback_volume, 3.4028234663852886e38F);  // held at the largest finite value
}

// An array is read by position in declaration order, and fields past its end take their absent
// values. So [5] sets the schema version alone, and an empty array equals an empty object.
TEST_F(SettingsRecord, PositionalForm) {
  const auto five = AppSettings::from_json_value(json::parse("[5]")).value();
  EXPECT_EQ(five.settings_schema_version, 5U);
  EXPECT_EQ(five.paste_delay_ms, 60U);
  EXPECT_EQ(AppSettings::from_json_value(json::array()).value(), AppSettings::from_json_value(json::object()).value());

  json full = json::array();
  const auto store = unusual_record().to_json_value();
  // The store form is sorted by key, so its own order cannot serve as positions; the first three
  // fields are picked by name in declaration order.
  for (const char* key : {"settings_schema_version", "bindings", "push_to_talk"}) full.push_back(store[key]);
  EXPECT_EQ(AppSettings::from_json_value(full)->bindings.size(), 1U);

  // The reply form lists the fields in declaration order: their values in
  // that order make the positional form of the same record.
  std::string reply;
  unusual_record().serialize(reply);
  json ordered = json::array();
  // ordered_json keeps the members as they were written, whereas json would sort them and put
  // values at the wrong positions.
  const auto parsed = nlohmann::ordered_json::parse(reply);
  for (const auto& element : parsed) ordered.push_back(json::parse(element.dump()));
  EXPECT_EQ(AppSettings::from_json_value(ordered).value(), unusual_record());
  // The record has 80 fields, so one more element makes 81 and is refused instead of being
  // ignored.
  ordered.push_back(true);
  EXPECT_EQ(read_error(ordered.dump().c_str()), "invalid length 81, expected fewer elements in array");
}

TEST_F(SettingsRecord, DefaultRecord) {
  const auto d = get_default_settings();
  EXPECT_EQ(d.bindings, default_bindings());
  EXPECT_EQ(d.voice_styles.size(), 3U);
  EXPECT_TRUE(d.voice_styles_migrated);
  EXPECT_EQ(d.correction_learning_excluded_apps.front(), "code.exe");
  EXPECT_EQ(d.app_language, "de-DE");
  EXPECT_FALSE(d.pending_mute_restore);
  EXPECT_FALSE(d.custom_filler_words);
  EXPECT_EQ(d, get_default_settings());
}

// The lookup is a parameter, so this test leaves the process environment alone. The first LANGUAGE
// entry wins over LANG. Empty values and "C" are passed over, so the second row falls through to
// LC_MESSAGES, whose encoding and modifier are cut off to give "en-US". With no usable variable
// the result is "en".
TEST(SettingsDefaultAppLanguage, FromTheLocaleVariables) {
  const struct {
    std::vector<std::pair<const char*, const char*>> env;
    const char* expected;
  } cases[] = {
      {{{"LANGUAGE", "de_DE:en_US"}, {"LANG", "fr_FR.UTF-8"}}, "de-DE"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", "en_US.UTF-8@euro"}}, "en-US"},
      {{{"LANG", "POSIX"}}, "en"},
      {{{"LANG", "C.UTF-8"}}, "en"},
      {{{"LANG", "sr_RS@latin"}}, "sr-RS"},
      {{}, "en"},
  };
  for (const auto& c : cases) {
    // Returns null for a variable missing from the row, as getenv does, which keeps unset apart
    // from set but empty.
    const auto lookup = [&](const char* name) -> const char* {
      for (const auto& [k, v] : c.env) {
        if (std::string_view(k) == name) return v;
      }
      return nullptr;
    };
    EXPECT_EQ(default_app_language(lookup), c.expected);
  }
}

TEST_F(SettingsRecord, WritersKeepEveryFieldAndTheirOwnOrder) {
  const auto record = unusual_record();
  const auto store = record.to_json_value();
  // One member per field: adding or removing a setting changes this count, the one for the reply
  // form and the 81 in the positional test.
  ASSERT_EQ(store.size(), 80U);
  EXPECT_EQ(AppSettings::from_json_value(store).value(), record);

  std::string reply;
  record.serialize(reply);
  const auto parsed = nlohmann::ordered_json::parse(reply);
  ASSERT_EQ(parsed.size(), 80U);
  EXPECT_EQ(parsed.begin().key(), "settings_schema_version");
  EXPECT_EQ((--parsed.end()).key(), "telemetry_enabled");
  EXPECT_EQ(AppSettings::from_json_value(json::parse(reply)).value(), record);

  // Store form: members sorted by key bytes; reply form: declaration order.
  EXPECT_EQ(store.begin().key(), "always_on_microphone");
  EXPECT_EQ(store.dump().find("\"paste_delay_after_ms\"") < store.dump().find("\"paste_delay_ms\""), true);
  // No float equals 0.6 exactly. The store form widens it to a double and shows the double's
  // digits, while the reply form writes plain 0.6.
  EXPECT_NE(store.dump().find(R"("audio_feedback_volume":0.6000000238418579)"), std::string::npos);
  EXPECT_NE(reply.find(R"("audio_feedback_volume":0.6,)"), std::string::npos);
  EXPECT_NE(reply.find(R"("word_correction_threshold":0.25,)"), std::string::npos);
  EXPECT_NE(reply.find(R"("transcribe_gpu_device":-2147483648,)"), std::string::npos);
  EXPECT_NE(reply.find(R"("custom_filler_words":[],)"), std::string::npos);
  EXPECT_NE(reply.find(R"("pending_mute_restore":{"previous_muted":null},)"), std::string::npos);
  EXPECT_NE(reply.find(R"("custom_words":["Grüße","tab\there"])"), std::string::npos);
  EXPECT_NE(reply.find(R"({"kind":"imported","file":"list.csv"})"), std::string::npos);
  EXPECT_NE(reply.find(R"("selected_microphone":"USB \"Mic\"")"), std::string::npos);
}

TEST_F(SettingsRecord, DefaultReplyForm) {
  std::string reply;
  get_default_settings().serialize(reply);
  EXPECT_TRUE(reply.starts_with(R"({"settings_schema_version":2,"bindings":{)"));
  for (const char* member :
       {R"("selected_microphone":null)", R"("custom_filler_words":null)", R"("pending_mute_restore":null)",
        R"("audio_feedback_volume":1.0)", R"("word_correction_threshold":0.18)", R"("last_known_input_levels":{})",
        R"("transcribe_gpu_device":-1)", R"("keyboard_implementation":"zindle_keys")"}) {
    EXPECT_NE(reply.find(member), std::string::npos) << member;
  }
}

// JSON has no way to write NaN or infinity, so both become null in the reply, as NaN does in the
// store form.
TEST_F(SettingsRecord, NonFiniteFloatsAndOddTextAreWrittenSafely) {
  AppSettings s;
  s.audio_feedback_volume = std::numeric_limits<float>::quiet_NaN();
  s.last_known_input_levels = {{"mic", std::numeric_limits<float>::infinity()}};
  s.selected_model = std::string("a\x01\x7f\xff") + "\"\\\b\f\n\r\t";
  std::string reply;
  s.serialize(reply);
  EXPECT_NE(reply.find(R"("audio_feedback_volume":null)"), std::string::npos);
  EXPECT_NE(reply.find(R"("last_known_input_levels":{"mic":null})"), std::string::npos);
  EXPECT_NE(reply.find("\"selected_model\":\"a\\u0001\x7f\xEF\xBF\xBD\\\"\\\\\\b\\f\\n\\r\\t\""), std::string::npos);
  EXPECT_TRUE(json::accept(reply));
  EXPECT_TRUE(s.to_json_value()["audio_feedback_volume"].is_null());
}

// The first priority entry is trimmed and copied to selected_microphone; "default" in another
// letter case, a blank entry or an empty list clears it. The return value tells whether the field
// changed, so a repeated call gives false. In the last row only the letter case differs, and that
// still counts as a change.
TEST(SettingsSyncSelectedMicrophone, MirrorsTheFirstEntry) {
  const struct {
    std::vector<std::string> priority;
    std::optional<std::string> before;
    std::optional<std::string> after;
  } cases[] = {
      {{"  USB Mic \t"}, std::nullopt, "USB Mic"},
      {{"DEFAULT", "USB"}, "USB", std::nullopt},
      {{"   "}, "x", std::nullopt},
      {{}, "x", std::nullopt},
      {{"usb mic"}, "USB MIC", "usb mic"},
  };
  for (const auto& c : cases) {
    AppSettings s;
    s.microphone_priority = c.priority;
    s.selected_microphone = c.before;
    EXPECT_TRUE(s.sync_selected_microphone());
    EXPECT_EQ(s.selected_microphone, c.after);
    EXPECT_FALSE(s.sync_selected_microphone());
  }
  // This helper folds the case of "default" but does not trim, so a leading space keeps the entry
  // from matching.
  EXPECT_EQ(normalize_microphone_entry("DeFault"), "default");
  EXPECT_EQ(normalize_microphone_entry(" default"), " default");
}

}  // namespace
}  // namespace parlavo::settings
