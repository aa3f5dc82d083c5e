#pragma once
// The persisted settings record. Field order is the declaration order of the
// record: the reply form for the front end and the positional form follow it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/error.hpp"
#include "settings/dictionary_records.hpp"
#include "settings/enums.hpp"
#include "settings/shortcut_binding.hpp"
#include "settings/voice_styles.hpp"

namespace parlavo::settings {

inline constexpr std::uint32_t SETTINGS_SCHEMA_VERSION = 2;
// The running program's version text.
inline constexpr const char* APP_VERSION = "1.0.5";
// The microphone-list entry that stands for the system default input.
inline constexpr std::string_view SYSTEM_DEFAULT_ENTRY = "default";

struct AppSettings {
  std::uint32_t settings_schema_version = SETTINGS_SCHEMA_VERSION;
  BindingMap bindings;
  bool push_to_talk = true;
  bool audio_feedback = false;
  float audio_feedback_volume = 1.0F;
  SoundTheme sound_theme = SoundTheme::Marimba;
  bool start_hidden = false;
  bool autostart_enabled = false;
  bool update_checks_enabled = true;
  bool show_whats_new_on_update = true;
  std::string whats_new_last_seen_version = APP_VERSION;
  std::string selected_model;
  bool onboarding_completed = false;
  bool always_on_microphone = false;
  std::optional<std::string> selected_microphone;
  std::vector<std::string> microphone_priority;
  std::optional<std::string> clamshell_microphone;
  std::optional<std::string> selected_output_device;
  RecognitionMode recognition_mode = RecognitionMode::Local;
  bool streaming_enabled = true;
  bool translate_to_english = false;
  std::string selected_language = "auto";
  OverlayPosition overlay_position = OverlayPosition::Bottom;
  bool debug_mode = false;
  LogLevel log_level = LogLevel::Debug;
  std::vector<std::string> custom_words;
  std::vector<SpokenReplacement> dictionary_replacements;
  std::vector<TextSnippet> dictionary_snippets;
  bool dictionary_sync_enabled = false;
  std::optional<std::string> dictionary_sync_consent_for;
  std::optional<std::string> dictionary_sync_forget_pending_for;
  std::optional<std::string> dictionary_sync_since;
  std::vector<DictionaryKey> dictionary_sync_mirror;
  std::vector<SharedDictionary> shared_dictionaries;
  std::vector<VanishedSharedDictionary> vanished_shared_dictionaries;
  bool correction_learning_enabled = false;
  // Absent key: DEFAULT_EXCLUDED_PROCESSES (filled by the reader/defaults).
  std::vector<std::string> correction_learning_excluded_apps;
  bool correction_learning_hint_dismissed = false;
  std::vector<WordPair> dismissed_correction_pairs;
  std::vector<std::string> dismissed_correction_words;
  ModelUnloadTimeout model_unload_timeout = ModelUnloadTimeout::Min5;
  double word_correction_threshold = 0.18;
  bool history_enabled = true;
  TextRetentionPeriod text_retention_period = TextRetentionPeriod::Never;
  bool audio_retention_enabled = false;
  AudioRetentionPeriod audio_retention_days = AudioRetentionPeriod::Days14;
  PasteMethod paste_method = PasteMethod::Automatic;
  ClipboardHandling clipboard_handling = ClipboardHandling::DontModify;
  bool auto_submit = false;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::Enter;
  bool post_process_enabled = true;
  std::uint64_t post_process_timeout_secs = 9;
  bool context_awareness = true;
  PostProcessBaseline post_process_baseline = PostProcessBaseline::Leicht;
  std::vector<VoiceStyle> voice_styles;
  bool voice_styles_migrated = false;
  bool mute_while_recording = false;
  bool hands_free_double_tap_enabled = false;
  bool enter_after_dictation_enabled = false;
  // Absent key: default_app_language() (filled by the reader/defaults).
  std::string app_language = "en";
  Theme theme = Theme::Light;
  bool experimental_enabled = false;
  KeyboardImplementation keyboard_implementation = KeyboardImplementation::ZindleKeys;
  bool show_tray_icon = true;
  std::uint64_t paste_delay_ms = 60;
  std::uint64_t paste_delay_after_ms = 60;
  TypingTool typing_tool = TypingTool::Auto;
  std::optional<std::string> external_script_path;
  std::optional<std::vector<std::string>> custom_filler_words;
  TranscribeAcceleratorSetting transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
  std::int32_t transcribe_gpu_device = -1;
  std::uint64_t extra_recording_buffer_ms = 0;
  bool vad_enabled = true;
  bool raw_capture_enabled = false;
  bool whisper_audio_ctx_enabled = true;
  OverlayStyle overlay_style = OverlayStyle::Minimal;
  std::map<std::string, float> last_known_input_levels;
  std::optional<PendingMuteRestore> pending_mute_restore;
  CrashReports crash_reports = CrashReports::Ask;
  bool telemetry_enabled = false;

  bool operator==(const AppSettings&) const = default;

  // The record reader: a JSON object by key (unknown keys skipped, absent
  // keys at their own defaults) or an array by position. Fails with the
  // first offence met; never returns a partial record.
  static Result<AppSettings> from_json_value(const nlohmann::json& value);
  // The store form: every field, objects sorted by key bytes, 32-bit floats
  // widened exactly, non-finite floats as null.
  nlohmann::json to_json_value() const;
  // The reply form: compact JSON text in declaration order, appended to `out`.
  void serialize(std::string& out) const;

  // Mirrors the trimmed first entry of microphone_priority into
  // selected_microphone (none for an empty list, a blank entry or the
  // "default" placeholder). Returns whether selected_microphone changed.
  bool sync_selected_microphone();
};

// The canonical spelling of a microphone-list entry: "default" in any ASCII
// letter case becomes "default"; anything else stays as it is (untrimmed).
std::string normalize_microphone_entry(std::string_view entry);

}  // namespace parlavo::settings
