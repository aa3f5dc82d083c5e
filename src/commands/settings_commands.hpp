#pragma once
// The settings commands: one setting changed per call, each following the
// setter pattern (take SETTINGS_WRITE_LOCK, read the record afresh, change
// it, write it whole, release the lock), then the one side effect the
// setting needs and, for six of them, the settings-changed announcement.
// Side effects and announcements never run under the lock: a hotkey
// registration takes it again, and it is not re-entrant.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shortcuts/bindings_ports.hpp"
#include "commands/run_logging.hpp"
#include "commands/settings_effects.hpp"
#include "framework/event/event_hub.hpp"
#include "framework/services/autostart.hpp"
#include "runtime/error.hpp"
#include "settings/app_settings.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::commands {

using settings::AppSettings;
using settings::SettingsStore;

inline constexpr std::string_view kSettingsChanged = "settings-changed";

// The setter pattern's locked part: SETTINGS_WRITE_LOCK from the read to the
// write. A failed write is logged by the store and not answered; the one
// error is a caller that already holds the lock.
Status write_setting(SettingsStore& store, const std::function<void(AppSettings&)>& change);

// settings-changed {"setting":…,"value":…} to every window; its error is for
// callers to ignore.
Status announce_settings_changed(fw::EventHub& events, std::string_view setting, const nlohmann::json& value);

// Plain switches: store, no side effect, no announcement.
Status change_ptt_setting(SettingsStore& store, bool enabled);
Status change_audio_feedback_setting(SettingsStore& store, bool enabled);
Status change_translate_to_english_setting(SettingsStore& store, bool enabled);
Status change_auto_submit_setting(SettingsStore& store, bool enabled);
Status change_context_awareness_setting(SettingsStore& store, bool enabled);
Status change_correction_learning_setting(SettingsStore& store, bool enabled);
Status change_experimental_enabled_setting(SettingsStore& store, bool enabled);
Status change_correction_learning_hint_dismissed_setting(SettingsStore& store, bool dismissed);
Status change_mute_while_recording_setting(SettingsStore& store, bool enabled);
Status change_hands_free_double_tap_setting(SettingsStore& store, bool enabled);
Status change_enter_after_dictation_setting(SettingsStore& store, bool enabled);
Status change_vad_enabled_setting(SettingsStore& store, bool enabled);
Status change_streaming_enabled_setting(SettingsStore& store, bool enabled);
Status change_raw_capture_setting(SettingsStore& store, bool enabled);
Status change_whisper_audio_ctx_setting(SettingsStore& store, bool enabled);

// Switches that announce, or reach a running part.
Status change_start_hidden_setting(SettingsStore& store, fw::EventHub& events, bool enabled);
Status change_autostart_setting(SettingsStore& store, fw::EventHub& events, fw::Autostart& autostart, bool enabled);
// `logging` null: no running log to change.
Status change_debug_mode_setting(SettingsStore& store, fw::EventHub& events, RunLogging* logging, bool enabled);
Status change_update_checks_setting(SettingsStore& store, fw::EventHub& events, bool enabled);
Status change_show_whats_new_on_update_setting(SettingsStore& store, fw::EventHub& events, bool enabled);
// Registers or unregisters the refinement hotkeys, when the gate allows
// hotkeys at all.
Status change_post_process_enabled_setting(SettingsStore& store, shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate,
                                           bool enabled);

// Numbers, stored exactly as given.
Status change_audio_feedback_volume_setting(SettingsStore& store, float volume);
Status change_word_correction_threshold_setting(SettingsStore& store, double threshold);
Status change_extra_recording_buffer_setting(SettingsStore& store, std::uint64_t ms);
Status change_paste_delay_ms_setting(SettingsStore& store, std::uint64_t ms);
Status change_paste_delay_after_ms_setting(SettingsStore& store, std::uint64_t ms);
Status change_post_process_timeout_setting(SettingsStore& store, std::uint64_t secs);

// Choice strings: an unknown spelling stores the fallback with a warning.
Status change_sound_theme_setting(SettingsStore& store, std::string_view theme);
Status change_theme_setting(SettingsStore& store, SettingsEffects& effects, std::string_view theme);
Status change_overlay_position_setting(SettingsStore& store, SettingsEffects& effects, std::string_view position);
Status change_overlay_style_setting(SettingsStore& store, SettingsEffects& effects, OverlayFlag& overlay,
                                    std::string_view style);
Status change_paste_method_setting(SettingsStore& store, std::string_view method);
Status change_typing_tool_setting(SettingsStore& store, std::string_view tool);
Status change_clipboard_handling_setting(SettingsStore& store, std::string_view handling);
Status change_auto_submit_key_setting(SettingsStore& store, std::string_view key);
Status change_recognition_mode_setting(SettingsStore& store, settings::RecognitionMode mode);

// Free text.
Status change_selected_language_setting(SettingsStore& store, std::string language);
Status change_app_language_setting(SettingsStore& store, SettingsEffects& effects, std::string language);
// Null or empty clears the path; anything else must pass
// check_external_script.
Status change_external_script_path_setting(SettingsStore& store, std::optional<std::string> path);
Status change_whats_new_last_seen_version_setting(SettingsStore& store, fw::EventHub& events,
                                                  std::string_view version);

// A program delivery may run with the text: an absolute path to an
// executable regular file owned by the user or by root that neither its
// group nor others may write. Delivery checks it again before running it.
Status check_external_script(std::string_view path);

// The voice-styles baseline: "roh", "leicht" or "stark".
Status set_post_process_baseline(SettingsStore& store, shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate,
                                 std::string_view baseline);
std::string get_post_process_baseline(SettingsStore& store);
Status set_voice_style_enabled(SettingsStore& store, std::string_view style_id, bool enabled);
Status set_voice_style_variant(SettingsStore& store, std::string_view style_id, std::string_view variant_id);
Status update_correction_learning_excluded_apps(SettingsStore& store, const std::vector<std::string>& apps);

// Whether the log-on start entry exists now (not the setting).
Result<bool> get_autostart_enabled(const fw::Autostart& autostart);
std::vector<std::string> get_available_typing_tools();

// Stores log_level and applies it to the running log at once (`logging`
// null: no running log).
Status set_log_level(SettingsStore& store, RunLogging* logging, settings::LogLevel level);
// The stored record with this run's --debug laid over a copy (debug_mode on,
// log level trace); the store keeps what it had.
AppSettings get_app_settings(SettingsStore& store, bool debug_flag);
AppSettings get_default_settings();

}  // namespace parlavo::commands
