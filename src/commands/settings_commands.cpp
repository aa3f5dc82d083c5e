/*
 * Changes single settings on behalf of the commands and carries out what a change entails. Each
 * change runs through write_setting, which takes the global write lock, edits a copy of the
 * current record in a callback and writes the whole record back. Further effects such as events,
 * hotkeys, overlay, tray and log levels follow after that call has succeeded and the lock is
 * released, so they can read the settings afresh. Input that can be judged without the record,
 * such as a script path or a style variant, is checked before the write.
 */
#include "commands/settings_commands.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "commands/log_targets.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "settings/defaults.hpp"
#include "prompt/voice_styles.hpp"
#include "settings/voice_styles.hpp"
#include "settings/write_lock.hpp"
#include "text/unicode.hpp"

namespace parlavo::commands {

namespace {

using settings::SETTINGS_WRITE_LOCK;

// The member pointer lets one body serve all the switches. The record is read anew under the lock,
// so only this field differs from what the store held at that moment.
Status set_bool(SettingsStore& store, bool AppSettings::*field, bool value) {
  return write_setting(store, [&](AppSettings& s) { s.*field = value; });
}

// Stores the new value, then tells every window which setting changed.
Status set_announced_bool(SettingsStore& store, fw::EventHub& events, bool AppSettings::*field,
                          std::string_view setting, bool value) {
  auto written = set_bool(store, field, value);
  // A refused write ends here, so no window hears of a value that was not taken. A failed
  // announcement, in turn, does not undo the write or change the answer.
  if (!written) return written;
  (void)announce_settings_changed(events, setting, value);
  return {};
}

// T is deduced from the field and from the value, so both must have exactly the same type; a plain
// int for a std::uint64_t field does not compile. The number goes into the record as given.
template <class T>
Status set_number(SettingsStore& store, T AppSettings::*field, T value) {
  return write_setting(store, [&](AppSettings& s) { s.*field = value; });
}

// An exact spelling (or a retired one the reader also takes silently) gives
// its value; anything else the fallback and the warning.
template <class E>
E coerce_choice(std::string_view text, E fallback, std::string_view warning) {
  auto value = settings::enum_from_text<E>(text);
  if (value) return *value;
  // The warning arrives as a parameter, so fmt can check it only at run time; it needs a
  // placeholder that fits the text, or formatting throws. The finished message is handed to the
  // log as an argument, so braces in the caller's text are not read as placeholders.
  shortcut_log()->warn("{}", fmt::format(fmt::runtime(warning), text));
  return fallback;
}

// An unknown text is not an error: the fallback is stored and the call succeeds. Through `stored`
// the caller learns the value that really went into the record, which can differ from the text.
// When the write is refused the callback never runs and `stored` keeps its earlier value.
template <class E>
Status set_choice(SettingsStore& store, E AppSettings::*field, std::string_view text, E fallback,
                  std::string_view warning, E* stored = nullptr) {
  return write_setting(store, [&](AppSettings& s) {
    s.*field = coerce_choice(text, fallback, warning);
    if (stored) *stored = s.*field;
  });
}

void sync_cleanup_hotkeys(SettingsStore& store, shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate) {
  // While the gate is closed only the setting changes and the shortcut manager is left alone.
  // Otherwise the settings are read again, so this must run after the write to pass on the new
  // switch.
  if (!gate.hotkeys_allowed()) return;
  const auto written = store.get_settings();
  shortcuts.sync_cleanup_only_shortcuts(written.bindings, written.post_process_enabled);
}

// The baseline rule: false for an unknown text.
bool apply_post_process_baseline(AppSettings& s, std::string_view baseline) {
  // "roh" only turns post-processing off and keeps the stored baseline. After "stark" and then
  // "roh" the record still holds Stark: get_post_process_baseline answers "roh", and turning the
  // plain switch back on brings Stark back. An unknown text reaches the last branch with the
  // record untouched.
  if (baseline == "roh") {
    s.post_process_enabled = false;
  } else if (baseline == "leicht") {
    s.post_process_enabled = true;
    s.post_process_baseline = settings::PostProcessBaseline::Leicht;
  } else if (baseline == "stark") {
    s.post_process_enabled = true;
    s.post_process_baseline = settings::PostProcessBaseline::Stark;
  } else {
    return false;
  }
  return true;
}

std::string voice_style_not_found(std::string_view style_id) {
  return fmt::format("Voice Style with id '{}' not found", style_id);
}

}  // namespace

Status write_setting(SettingsStore& store, const std::function<void(AppSettings&)>& change) {
  // A nested call is refused before anything is read. Were it let through, the outer call would
  // afterwards write its older copy over the nested change. So a change callback must not call a
  // setter of this file.
  if (SETTINGS_WRITE_LOCK.held_by_this_thread()) {
    return fail("SETTINGS_WRITE_LOCK is already held by this thread");
  }
  // Reading, editing and writing form one step under the lock. If two threads could both read the
  // same record, one changing the theme and the other the volume, the later write would bring back
  // the old value of the other's field.
  std::lock_guard lock(SETTINGS_WRITE_LOCK);
  auto record = store.get_settings();
  // The callback works on a private copy and runs at most once. If it throws, nothing is written
  // and the guard releases the lock.
  change(record);
  (void)store.write_settings(record);  // a failed write is logged there
  // Success means that the change was handed to the store, not that it reached the disk; callers
  // carry out their effects in both cases.
  return {};
}

Status announce_settings_changed(fw::EventHub& events, std::string_view setting, const nlohmann::json& value) {
  // Both parts are dumped by the JSON library, which quotes and escapes strings and leaves
  // booleans bare. The setting start_hidden with true gives
  // {"setting":"start_hidden","value":true}.
  std::string payload = R"({"setting":)";
  payload += nlohmann::json(setting).dump();
  payload += R"(,"value":)";
  payload += value.dump();
  payload += '}';
  return events.emit(kSettingsChanged, fw::RawJson{std::move(payload)});
}

// ---- plain switches ----

Status change_ptt_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::push_to_talk, enabled);
}
// Like its plain neighbours this changes the record and emits no event here. A switch whose change
// the windows must hear of goes through set_announced_bool instead.
Status change_audio_feedback_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::audio_feedback, enabled);
}
Status change_translate_to_english_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::translate_to_english, enabled);
}
Status change_auto_submit_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::auto_submit, enabled);
}
Status change_context_awareness_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::context_awareness, enabled);
}
Status change_correction_learning_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::correction_learning_enabled, enabled);
}
Status change_experimental_enabled_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::experimental_enabled, enabled);
}
Status change_correction_learning_hint_dismissed_setting(SettingsStore& store, bool dismissed) {
  return set_bool(store, &AppSettings::correction_learning_hint_dismissed, dismissed);
}
Status change_mute_while_recording_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::mute_while_recording, enabled);
}
Status change_hands_free_double_tap_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::hands_free_double_tap_enabled, enabled);
}
Status change_enter_after_dictation_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::enter_after_dictation_enabled, enabled);
}
Status change_vad_enabled_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::vad_enabled, enabled);
}
Status change_streaming_enabled_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::streaming_enabled, enabled);
}
Status change_raw_capture_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::raw_capture_enabled, enabled);
}
Status change_whisper_audio_ctx_setting(SettingsStore& store, bool enabled) {
  return set_bool(store, &AppSettings::whisper_audio_ctx_enabled, enabled);
}

// ---- switches with an effect ----

Status change_start_hidden_setting(SettingsStore& store, fw::EventHub& events, bool enabled) {
  return set_announced_bool(store, events, &AppSettings::start_hidden, "start_hidden", enabled);
}

Status change_autostart_setting(SettingsStore& store, fw::EventHub& events, fw::Autostart& autostart, bool enabled) {
  auto written = set_bool(store, &AppSettings::autostart_enabled, enabled);
  // When the write is refused the autostart entry is not touched either. The event further down
  // carries the requested value, not the state of the entry.
  if (!written) return written;
  // get_autostart_enabled reports the entry's real state; a failure here
  // changes neither the setting nor the answer.
  (void)(enabled ? autostart.enable() : autostart.disable());
  (void)announce_settings_changed(events, "autostart_enabled", enabled);
  return {};
}

Status change_debug_mode_setting(SettingsStore& store, fw::EventHub& events, RunLogging* logging, bool enabled) {
  auto written = set_bool(store, &AppSettings::debug_mode, enabled);
  if (!written) return written;
  // Without a logging object the setting is still stored and announced. With one, the front end's
  // records follow the switch at once; the log level is a separate setting and stays as it is.
  if (logging) logging->set_frontend_enabled(enabled);
  (void)announce_settings_changed(events, "debug_mode", enabled);
  return {};
}

Status change_update_checks_setting(SettingsStore& store, fw::EventHub& events, bool enabled) {
  return set_announced_bool(store, events, &AppSettings::update_checks_enabled, "update_checks_enabled", enabled);
}

Status change_show_whats_new_on_update_setting(SettingsStore& store, fw::EventHub& events, bool enabled) {
  return set_announced_bool(store, events, &AppSettings::show_whats_new_on_update, "show_whats_new_on_update", enabled);
}

Status change_post_process_enabled_setting(SettingsStore& store, shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate,
                                           bool enabled) {
  auto written = set_bool(store, &AppSettings::post_process_enabled, enabled);
  if (!written) return written;
  // Whether the cleanup-only hotkeys apply depends on the switch just written, so they are
  // synchronised only after the write.
  sync_cleanup_hotkeys(store, shortcuts, gate);
  return {};
}

// ---- numbers ----

Status change_audio_feedback_volume_setting(SettingsStore& store, float volume) {
  return set_number(store, &AppSettings::audio_feedback_volume, volume);
}
Status change_word_correction_threshold_setting(SettingsStore& store, double threshold) {
  return set_number(store, &AppSettings::word_correction_threshold, threshold);
}
Status change_extra_recording_buffer_setting(SettingsStore& store, std::uint64_t ms) {
  return set_number(store, &AppSettings::extra_recording_buffer_ms, ms);
}
Status change_paste_delay_ms_setting(SettingsStore& store, std::uint64_t ms) {
  return set_number(store, &AppSettings::paste_delay_ms, ms);
}
Status change_paste_delay_after_ms_setting(SettingsStore& store, std::uint64_t ms) {
  return set_number(store, &AppSettings::paste_delay_after_ms, ms);
}
Status change_post_process_timeout_setting(SettingsStore& store, std::uint64_t secs) {
  return set_number(store, &AppSettings::post_process_timeout_secs, secs);
}

// ---- choice strings ----

Status change_sound_theme_setting(SettingsStore& store, std::string_view theme) {
  return set_choice(store, &AppSettings::sound_theme, theme, settings::SoundTheme::Marimba,
                    "Invalid sound theme '{}', defaulting to marimba");
}

Status change_theme_setting(SettingsStore& store, SettingsEffects& effects, std::string_view theme) {
  // The window gets the value that was stored, not the text that was asked for: "purple" is no
  // theme, so System goes into the record and to the window alike.
  auto stored = settings::Theme::System;
  auto written = set_choice(store, &AppSettings::theme, theme, settings::Theme::System,
                            "Invalid theme '{}', defaulting to system", &stored);
  if (!written) return written;
  effects.apply_window_theme(stored);
  return {};
}

Status change_overlay_position_setting(SettingsStore& store, SettingsEffects& effects, std::string_view position) {
  auto written = set_choice(store, &AppSettings::overlay_position, position, settings::OverlayPosition::Bottom,
                            "Invalid overlay position '{}', defaulting to bottom");
  if (!written) return written;
  // The effect is given no position, so the new one must already be in the store when it runs.
  effects.update_overlay_position();
  return {};
}

Status change_overlay_style_setting(SettingsStore& store, SettingsEffects& effects, OverlayFlag& overlay,
                                    std::string_view style) {
  auto stored = settings::OverlayStyle::Minimal;
  auto written = set_choice(store, &AppSettings::overlay_style, style, settings::OverlayStyle::Minimal,
                            "Invalid overlay style '{}', defaulting to minimal", &stored);
  if (!written) return written;
  // The flag follows the coerced style: None switches the overlay off, while an unknown text was
  // stored as Minimal and switches it on. It is set before the position update, so that already
  // finds the new state.
  overlay.enabled.store(stored != settings::OverlayStyle::None);
  effects.update_overlay_position();
  return {};
}

Status change_paste_method_setting(SettingsStore& store, std::string_view method) {
  return set_choice(store, &AppSettings::paste_method, method, settings::PasteMethod::Automatic,
                    "Invalid paste method '{}', defaulting to automatic");
}

Status change_typing_tool_setting(SettingsStore& store, std::string_view tool) {
  return set_choice(store, &AppSettings::typing_tool, tool, settings::TypingTool::Auto,
                    "Invalid typing tool '{}', defaulting to auto");
}

Status change_clipboard_handling_setting(SettingsStore& store, std::string_view handling) {
  return set_choice(store, &AppSettings::clipboard_handling, handling, settings::ClipboardHandling::DontModify,
                    "Invalid clipboard handling '{}', defaulting to dont_modify");
}

Status change_auto_submit_key_setting(SettingsStore& store, std::string_view key) {
  return set_choice(store, &AppSettings::auto_submit_key, key, settings::AutoSubmitKey::Enter,
                    "Invalid auto submit key '{}', defaulting to enter");
}

// The mode arrives as an enum value, so there is no text to coerce and no fallback as in the
// choices above.
Status change_recognition_mode_setting(SettingsStore& store, settings::RecognitionMode mode) {
  return write_setting(store, [&](AppSettings& s) { s.recognition_mode = mode; });
}

// ---- free text ----

Status change_selected_language_setting(SettingsStore& store, std::string language) {
  // Moving out of the captured argument is fine because write_setting runs its callback at most
  // once and the text is not needed afterwards.
  return write_setting(store, [&](AppSettings& s) { s.selected_language = std::move(language); });
}

Status change_app_language_setting(SettingsStore& store, SettingsEffects& effects, std::string language) {
  // This one copies, since the tray menu below still needs the language.
  auto written = write_setting(store, [&](AppSettings& s) { s.app_language = language; });
  if (!written) return written;
  effects.update_tray_menu(language);
  return {};
}

// The checks run from the path to the file, and the first that fails supplies the message. They
// describe the file as it is during this call.
Status check_external_script(std::string_view path) {
  const std::filesystem::path file(path);
  // A relative path would name a different file whenever the working directory of the process
  // changed.
  if (!file.is_absolute()) return fail(fmt::format("The external script '{}' must be given by an absolute path", path));
  struct stat info {};
  // stat follows symbolic links, so the type, owner and mode tested below are those of the target
  // and not of the link.
  if (::stat(file.c_str(), &info) != 0) return fail(fmt::format("The external script '{}' does not exist", path));
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("The external script '{}' is not a regular file", path));
  // For a process of user 1000, files owned by 1000 or 0 pass and one owned by 1001 is refused.
  if (info.st_uid != ::getuid() && info.st_uid != 0) {
    return fail(fmt::format("The external script '{}' must belong to you or to root", path));
  }
  // Either write bit is enough to refuse. Mode 0755 has neither and passes; 0775 has the group bit
  // and 0757 the bit for others, so both fail.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(fmt::format("The external script '{}' must not be writable by other users", path));
  }
  // access tests with the real user id, the same one the owner check uses. A file with mode 0644
  // gets this far and fails here.
  if (::access(file.c_str(), X_OK) != 0) return fail(fmt::format("The external script '{}' is not executable", path));
  return {};
}

Status change_external_script_path_setting(SettingsStore& store, std::optional<std::string> path) {
  // An empty text counts as no path. Both clear the setting and skip the file check, so a script
  // can be removed from the settings even when its file is gone.
  if (path && path->empty()) path.reset();
  if (path) {
    if (auto checked = check_external_script(*path); !checked) return checked;
  }
  return write_setting(store, [&](AppSettings& s) { s.external_script_path = path; });
}

Status change_whats_new_last_seen_version_setting(SettingsStore& store, fw::EventHub& events,
                                                  std::string_view version) {
  // The trimmed text is both stored and announced, so a window compares against the same string
  // that the store holds.
  const std::string trimmed(text::trim(version));
  auto written = write_setting(store, [&](AppSettings& s) { s.whats_new_last_seen_version = trimmed; });
  if (!written) return written;
  (void)announce_settings_changed(events, "whats_new_last_seen_version", trimmed);
  return {};
}

// ---- own logic ----

Status set_post_process_baseline(SettingsStore& store, shortcuts::ShortcutManager& shortcuts, const shortcuts::HotkeyGate& gate,
                                 std::string_view baseline) {
  // The rule is first tried on a throwaway copy, because write_setting writes the record back
  // whatever the callback did. An unknown text thus fails without a write.
  auto probe = store.get_settings();
  if (!apply_post_process_baseline(probe, baseline)) {
    return fail(fmt::format("Unknown post-processing baseline '{}': expected 'roh', 'leicht' or 'stark'", baseline));
  }
  // The rule runs again on the record read under the lock. Writing the probe instead could undo a
  // change made in between. The result can be ignored, as the text has already passed.
  auto written = write_setting(store, [&](AppSettings& s) { apply_post_process_baseline(s, baseline); });
  if (!written) return written;
  sync_cleanup_hotkeys(store, shortcuts, gate);
  return {};
}

std::string get_post_process_baseline(SettingsStore& store) {
  const auto s = store.get_settings();
  // The switch outranks the stored baseline, which may still hold the last choice made before
  // post-processing was turned off.
  if (!s.post_process_enabled) return "roh";
  return settings::to_text(s.post_process_baseline);
}

Status set_voice_style_enabled(SettingsStore& store, std::string_view style_id, bool enabled) {
  // The callback has no return value, so it reports through this flag. An unknown id leaves the
  // styles as they are and becomes an error only after the write.
  bool found = false;
  auto written = write_setting(store, [&](AppSettings& s) {
    auto it = std::ranges::find(s.voice_styles, style_id, &settings::VoiceStyle::id);
    if (it == s.voice_styles.end()) return;
    it->enabled = enabled;
    found = true;
  });
  if (!written) return written;
  if (!found) return fail(voice_style_not_found(style_id));
  return {};
}

Status set_voice_style_variant(SettingsStore& store, std::string_view style_id, std::string_view variant_id) {
  // A style has to be known twice: the prompt side says which variants exist, and the record holds
  // the user's choice. The variant is checked first, so one that belongs to another style never
  // reaches the record.
  const auto* style = prompt::find_style(style_id);
  if (!style) return fail(voice_style_not_found(style_id));
  if (std::ranges::find(style->variants, variant_id, &prompt::StyleVariant::id) == style->variants.end()) {
    return fail(fmt::format("'{}' is not one of '{}'s variants", variant_id, style_id));
  }
  // The prompt side may know a style that the record does not list; the flag then turns the call
  // into the same "not found" error.
  bool found = false;
  auto written = write_setting(store, [&](AppSettings& s) {
    auto it = std::ranges::find(s.voice_styles, style_id, &settings::VoiceStyle::id);
    if (it == s.voice_styles.end()) return;
    it->variant = std::string(variant_id);
    found = true;
  });
  if (!written) return written;
  if (!found) return fail(voice_style_not_found(style_id));
  return {};
}

Status update_correction_learning_excluded_apps(SettingsStore& store, const std::vector<std::string>& apps) {
  std::vector<std::string> normalized;
  normalized.reserve(apps.size());
  // Names are trimmed and lower-cased, and blank ones dropped; order and duplicates stay. The list
  // " Mail ", "  ", "TERMINAL" becomes "mail", "terminal". This is done before the lock is taken,
  // and an empty list clears the setting.
  for (const auto& app : apps) {
    auto name = text::to_lower(text::trim(app));
    if (!name.empty()) normalized.push_back(std::move(name));
  }
  return write_setting(store, [&](AppSettings& s) { s.correction_learning_excluded_apps = std::move(normalized); });
}

// Asks the autostart entry itself, so the answer can differ from the stored autostart_enabled when
// enabling or disabling failed.
Result<bool> get_autostart_enabled(const fw::Autostart& autostart) { return autostart.is_enabled(); }

std::vector<std::string> get_available_typing_tools() { return {"auto"}; }

Status set_log_level(SettingsStore& store, RunLogging* logging, settings::LogLevel level) {
  auto written = write_setting(store, [&](AppSettings& s) { s.log_level = level; });
  if (!written) return written;
  // The running log targets follow only after the level is stored; without a logging object just
  // the record changes.
  if (logging) logging->set_level(level);
  return {};
}

AppSettings get_app_settings(SettingsStore& store, bool debug_flag) {
  auto settings = store.get_settings();
  // The command-line flag changes only the returned copy. The caller sees debug mode and the Trace
  // level for this run, while the store keeps the user's own values for a later run without the
  // flag.
  if (debug_flag) {
    settings.debug_mode = true;
    settings.log_level = settings::LogLevel::Trace;
  }
  return settings;
}

AppSettings get_default_settings() { return settings::get_default_settings(); }

}  // namespace parlavo::commands
