/*
 * Renders a settings record as one line of space-separated key=value pairs. The typed add
 * overloads and count turn their value into text and end in the string_view overload, which alone
 * touches the buffer; take then hands the buffer out. Lists appear as their sizes and the external
 * script as a yes or no, so dictionary words and the script path stay out of the line.
 */
#include <string>

#include "settings/enums.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::settings {
namespace {

class Summary {
 public:
  // The separator goes in front of a pair once something is there, so the line has no leading or
  // trailing space. An empty value still leaves its key, as in "model=".
  Summary& add(std::string_view key, std::string_view value) {
    if (!text_.empty()) text_ += ' ';
    text_.append(key).append("=").append(value);
    return *this;
  }
  // The string_view must be explicit: a bare const char* converts to bool in preference to
  // string_view, so this overload would call itself without end.
  Summary& add(std::string_view key, bool value) { return add(key, std::string_view(value ? "true" : "false")); }
  // The temporary string lives until the call returns, and by then its characters have been copied
  // into text_.
  Summary& add(std::string_view key, std::int64_t value) { return add(key, std::string_view(std::to_string(value))); }
  // The cast picks the integer overload; an unsigned size would be ambiguous between bool and
  // std::int64_t.
  Summary& count(std::string_view key, std::size_t n) { return add(key, static_cast<std::int64_t>(n)); }
  template <class E>
  requires std::is_enum_v<E> Summary& add(std::string_view key, E value) {
    return add(key, std::string_view(enum_code_name(value)));
  }
  // Moves the buffer out, so the object is spent afterwards.
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// The code is shown even when the flag is off, so a disabled setting still reveals its stored
// choice after "false/".
std::string pair(bool flag, const std::string& code) { return std::string(flag ? "true" : "false") + "/" + code; }

}  // namespace

// The order of the chain is the order of the line. An unset custom_filler_words and an empty list
// both read "filler_words=0".
std::string loaded_settings_summary(const AppSettings& s) {
  Summary out;
  out.add("schema", static_cast<std::int64_t>(s.settings_schema_version))
      .add("model", std::string_view(s.selected_model))
      .add("recognition", s.recognition_mode)
      .add("streaming", s.streaming_enabled)
      .add("language", std::string_view(s.selected_language))
      .add("push_to_talk", s.push_to_talk)
      .add("hands_free_double_tap", s.hands_free_double_tap_enabled)
      .add("vad", s.vad_enabled)
      .add("audio_ctx", s.whisper_audio_ctx_enabled)
      .add("accelerator", s.transcribe_accelerator)
      .add("gpu_device", static_cast<std::int64_t>(s.transcribe_gpu_device))
      .add("unload", s.model_unload_timeout)
      .add("paste", s.paste_method)
      .add("clipboard", s.clipboard_handling)
      .add("typing_tool", s.typing_tool)
      .add("keyboard", s.keyboard_implementation)
      .add("external_script", s.external_script_path.has_value())
      .add("post_process", s.post_process_enabled)
      .add("timeout_s", std::string_view(std::to_string(s.post_process_timeout_secs)))
      .add("context_awareness", s.context_awareness)
      .add("baseline", s.post_process_baseline)
      .count("styles", s.voice_styles.size())
      .add("history", s.history_enabled)
      .add("retention", s.text_retention_period)
      .add("audio_retention", std::string_view(pair(s.audio_retention_enabled, enum_code_name(s.audio_retention_days))))
      .add("correction_learning", s.correction_learning_enabled)
      .count("mics", s.microphone_priority.size())
      .add("always_on_mic", s.always_on_microphone)
      .add("mute_while_recording", s.mute_while_recording)
      .add("overlay", std::string_view(enum_code_name(s.overlay_style) + "/" + enum_code_name(s.overlay_position)))
      .add("theme", s.theme)
      .add("app_language", std::string_view(s.app_language))
      .add("autostart", s.autostart_enabled)
      .add("tray", s.show_tray_icon)
      .add("experimental", s.experimental_enabled)
      .add("debug_mode", s.debug_mode)
      .add("log_level", s.log_level)
      .count("custom_words", s.custom_words.size())
      .count("replacements", s.dictionary_replacements.size())
      .count("snippets", s.dictionary_snippets.size())
      .count("filler_words", s.custom_filler_words ? s.custom_filler_words->size() : 0)
      .count("excluded_apps", s.correction_learning_excluded_apps.size())
      .count("dismissed_pairs", s.dismissed_correction_pairs.size())
      .count("shared_dictionaries", s.shared_dictionaries.size())
      .count("vanished_shared", s.vanished_shared_dictionaries.size());
  return out.take();
}

}  // namespace parlavo::settings
