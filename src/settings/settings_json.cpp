// The two JSON forms of the settings record and its reader.

#include <algorithm>
#include <array>
#include <cmath>

#include "settings/app_settings.hpp"
#include "settings/defaults.hpp"
#include "settings/enum_json.hpp"
#include "settings/json_read.hpp"
#include "settings/records_json.hpp"
#include "settings/reply_writer.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;
using namespace json_read;

// ---- store form of one value ----

json store_value(bool v) { return v; }
json store_value(std::uint32_t v) { return v; }
json store_value(std::uint64_t v) { return v; }
json store_value(std::int32_t v) { return v; }
json store_value(float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(nullptr); }
json store_value(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
json store_value(const std::string& v) { return v; }
// String lists need this overload, because the vector template below relies on to_json_value,
// which has none for std::string.
json store_value(const std::vector<std::string>& v) { return v; }
json store_value(const BindingMap& v) { return to_json_value(v); }
// Chosen over the optional template further down, which would look for a store_value taking a bare
// PendingMuteRestore.
json store_value(const std::optional<PendingMuteRestore>& v) { return to_json_value(v); }

// Enums are stored as their text and not as a number, so reordering the enumerators does not
// change the meaning of stored settings.
template <class E>
requires std::is_enum_v<E> json store_value(E v) { return to_text(v); }

json store_value(const std::map<std::string, float>& levels) {
  json object = json::object();
  for (const auto& [name, level] : levels) object[name] = store_value(level);
  return object;
}

template <class T>
json store_value(const std::vector<T>& list) {
  return to_json_value(list);
}

// Keeps "not set" apart from "empty": for an optional string list, no value gives null while an
// empty list gives [].
template <class T>
json store_value(const std::optional<T>& v) {
  return v ? store_value(*v) : json(nullptr);
}

// ---- reply form of one value ----

void reply_value(std::string& out, bool v) { append_bool(out, v); }
void reply_value(std::string& out, std::uint32_t v) { append_u64(out, v); }
void reply_value(std::string& out, std::uint64_t v) { append_u64(out, v); }
void reply_value(std::string& out, std::int32_t v) { append_i64(out, v); }
// Prints the float with its own shortest digits, so the reply shows 0.1 where the store form holds
// the longer widened value.
void reply_value(std::string& out, float v) { append_f32(out, v); }
void reply_value(std::string& out, double v) { append_f64(out, v); }
void reply_value(std::string& out, const std::string& v) { append_json_string(out, v); }
void reply_value(std::string& out, const std::vector<std::string>& v) { serialize_text_list(v, out); }
void reply_value(std::string& out, const SharedDictionary& v) { v.serialize(out); }
void reply_value(std::string& out, const VanishedSharedDictionary& v) { serialize_vanished_shared_dictionary(v, out); }
void reply_value(std::string& out, const WordPair& v) { v.serialize(out); }

// The members appear in the order written here, unlike the store form, whose members are sorted by
// key.
void reply_value(std::string& out, const VoiceStyle& v) {
  ObjectWriter object(out);
  append_json_string(object.member("id"), v.id);
  append_bool(object.member("enabled"), v.enabled);
  append_json_string(object.member("variant"), v.variant);
  append_json_string(object.member("addendum"), v.addendum);
  object.end();
}

// The member is written even when the earlier state is unknown, as null, so a marker without a
// state still differs from no marker at all, which the optional template writes as a bare null.
void reply_value(std::string& out, const PendingMuteRestore& v) {
  ObjectWriter object(out);
  if (v.previous_muted) {
    append_bool(object.member("previous_muted"), *v.previous_muted);
  } else {
    object.member("previous_muted") += "null";
  }
  object.end();
}

template <class E>
requires std::is_enum_v<E>
void reply_value(std::string& out, E v) { append_json_string(out, to_text(v)); }

// The binding id becomes the member name, and each binding appends its own value directly after
// the colon. An empty map gives {}.
void reply_value(std::string& out, const BindingMap& bindings) {
  ObjectWriter object(out);
  for (const auto& [id, binding] : bindings) binding.serialize(object.member(id));
  object.end();
}

void reply_value(std::string& out, const std::map<std::string, float>& levels) {
  ObjectWriter object(out);
  for (const auto& [name, level] : levels) append_f32(object.member(name), level);
  object.end();
}

// Calls reply_value again for each element, so the element type needs an overload of its own.
// String lists do not come here, since the non-template overload above wins.
template <class T>
void reply_value(std::string& out, const std::vector<T>& list) {
  append_array(out, list, [](std::string& o, const T& element) { reply_value(o, element); });
}

template <class T>
void reply_value(std::string& out, const std::optional<T>& v) {
  if (v) {
    reply_value(out, *v);
  } else {
    out += "null";
  }
}

// The usual path: member() writes the comma, name and colon, then the overload for the field's
// type appends the value.
template <class T>
void write_member(ObjectWriter& object, std::string_view name, const T& value) {
  reply_value(object.member(name), value);
}
// This overload and the two after it give the writer and the name to the list's own serializer,
// which then has to start the member itself. As non-templates they win over the general version,
// and they must be declared before settings_field for its call to find them.
void write_member(ObjectWriter& object, std::string_view name, const std::vector<SpokenReplacement>& v) {
  serialize_replacements(object, name, v);
}
void write_member(ObjectWriter& object, std::string_view name, const std::vector<TextSnippet>& v) {
  serialize_snippets(object, name, v);
}
void write_member(ObjectWriter& object, std::string_view name, const std::vector<DictionaryKey>& v) {
  serialize_dictionary_keys(object, name, v);
}

// ---- the field table ----

struct SettingsField {
  // Serves as the JSON key in both the store form and the reply form, and as the lookup key when
  // reading an object.
  std::string_view name;
  // Writes straight into the record, so a read that fails part way leaves earlier fields changed;
  // from_json_value discards such a record.
  Status (*read)(AppSettings& record, const json& value);
  json (*store)(const AppSettings& record);
  void (*reply)(ObjectWriter& object, std::string_view name, const AppSettings& record);
};

// Builds one table row from a member pointer and a reader. The lambdas capture nothing, so they
// convert to plain function pointers and the table can be constexpr. The type of the member
// selects the store_value and write_member overloads at compile time, and a type without a fitting
// overload does not compile.
template <auto Member, auto Reader>
constexpr SettingsField settings_field(std::string_view name) {
  return SettingsField{
      name,
      [](AppSettings& record, const json& value) -> Status { return read_into_member<Member, Reader>(record, value); },
      [](const AppSettings& record) -> json { return store_value(record.*Member); },
      [](ObjectWriter& object, std::string_view key, const AppSettings& record) {
        write_member(object, key, record.*Member);
      },
  };
}

// Turns the member name into the JSON key as well, so renaming a member of AppSettings also
// renames its stored key, and values saved under the old key would then be skipped as unknown.
#define PARLAVO_FIELD(key, reader) settings_field<&AppSettings::key, reader>(#key)

// Declaration order: the order of the reply form and of the positional form.
constexpr auto kFields = std::to_array<SettingsField>({
    PARLAVO_FIELD(settings_schema_version, read_u32),
    PARLAVO_FIELD(bindings, read_bindings),
    PARLAVO_FIELD(push_to_talk, read_bool),
    PARLAVO_FIELD(audio_feedback, read_bool),
    PARLAVO_FIELD(audio_feedback_volume, read_f32),
    PARLAVO_FIELD(sound_theme, read_enum<SoundTheme>),
    PARLAVO_FIELD(start_hidden, read_bool),
    PARLAVO_FIELD(autostart_enabled, read_bool),
    PARLAVO_FIELD(update_checks_enabled, read_bool),
    PARLAVO_FIELD(show_whats_new_on_update, read_bool),
    PARLAVO_FIELD(whats_new_last_seen_version, read_string),
    PARLAVO_FIELD(selected_model, read_string),
    PARLAVO_FIELD(onboarding_completed, read_bool),
    PARLAVO_FIELD(always_on_microphone, read_bool),
    PARLAVO_FIELD(selected_microphone, read_optional_string),
    PARLAVO_FIELD(microphone_priority, read_string_list),
    PARLAVO_FIELD(clamshell_microphone, read_optional_string),
    PARLAVO_FIELD(selected_output_device, read_optional_string),
    PARLAVO_FIELD(recognition_mode, read_enum<RecognitionMode>),
    PARLAVO_FIELD(streaming_enabled, read_bool),
    PARLAVO_FIELD(translate_to_english, read_bool),
    PARLAVO_FIELD(selected_language, read_string),
    PARLAVO_FIELD(overlay_position, read_enum<OverlayPosition>),
    PARLAVO_FIELD(debug_mode, read_bool),
    PARLAVO_FIELD(log_level, read_enum<LogLevel>),
    PARLAVO_FIELD(custom_words, read_string_list),
    PARLAVO_FIELD(dictionary_replacements, read_spoken_replacements),
    PARLAVO_FIELD(dictionary_snippets, read_text_snippets),
    PARLAVO_FIELD(dictionary_sync_enabled, read_bool),
    PARLAVO_FIELD(dictionary_sync_consent_for, read_optional_string),
    PARLAVO_FIELD(dictionary_sync_forget_pending_for, read_optional_string),
    PARLAVO_FIELD(dictionary_sync_since, read_optional_string),
    PARLAVO_FIELD(dictionary_sync_mirror, read_dictionary_keys),
    PARLAVO_FIELD(shared_dictionaries, read_shared_dictionaries),
    PARLAVO_FIELD(vanished_shared_dictionaries, read_vanished_shared_dictionaries),
    PARLAVO_FIELD(correction_learning_enabled, read_bool),
    PARLAVO_FIELD(correction_learning_excluded_apps, read_string_list),
    PARLAVO_FIELD(correction_learning_hint_dismissed, read_bool),
    PARLAVO_FIELD(dismissed_correction_pairs, read_word_pairs),
    PARLAVO_FIELD(dismissed_correction_words, read_string_list),
    PARLAVO_FIELD(model_unload_timeout, read_enum<ModelUnloadTimeout>),
    PARLAVO_FIELD(word_correction_threshold, read_f64),
    PARLAVO_FIELD(history_enabled, read_bool),
    PARLAVO_FIELD(text_retention_period, read_enum<TextRetentionPeriod>),
    PARLAVO_FIELD(audio_retention_enabled, read_bool),
    PARLAVO_FIELD(audio_retention_days, read_enum<AudioRetentionPeriod>),
    PARLAVO_FIELD(paste_method, read_enum<PasteMethod>),
    PARLAVO_FIELD(clipboard_handling, read_enum<ClipboardHandling>),
    PARLAVO_FIELD(auto_submit, read_bool),
    PARLAVO_FIELD(auto_submit_key, read_enum<AutoSubmitKey>),
    PARLAVO_FIELD(post_process_enabled, read_bool),
    PARLAVO_FIELD(post_process_timeout_secs, read_u64),
    PARLAVO_FIELD(context_awareness, read_bool),
    PARLAVO_FIELD(post_process_baseline, read_enum<PostProcessBaseline>),
    PARLAVO_FIELD(voice_styles, read_voice_styles),
    PARLAVO_FIELD(voice_styles_migrated, read_bool),
    PARLAVO_FIELD(mute_while_recording, read_bool),
    PARLAVO_FIELD(hands_free_double_tap_enabled, read_bool),
    PARLAVO_FIELD(enter_after_dictation_enabled, read_bool),
    PARLAVO_FIELD(app_language, read_string),
    PARLAVO_FIELD(theme, read_enum<Theme>),
    PARLAVO_FIELD(experimental_enabled, read_bool),
    PARLAVO_FIELD(keyboard_implementation, read_enum<KeyboardImplementation>),
    PARLAVO_FIELD(show_tray_icon, read_bool),
    PARLAVO_FIELD(paste_delay_ms, read_u64),
    PARLAVO_FIELD(paste_delay_after_ms, read_u64),
    PARLAVO_FIELD(typing_tool, read_enum<TypingTool>),
    PARLAVO_FIELD(external_script_path, read_optional_string),
    PARLAVO_FIELD(custom_filler_words, read_optional_string_list),
    PARLAVO_FIELD(transcribe_accelerator, read_enum<TranscribeAcceleratorSetting>),
    PARLAVO_FIELD(transcribe_gpu_device, read_i32),
    PARLAVO_FIELD(extra_recording_buffer_ms, read_u64),
    PARLAVO_FIELD(vad_enabled, read_bool),
    PARLAVO_FIELD(raw_capture_enabled, read_bool),
    PARLAVO_FIELD(whisper_audio_ctx_enabled, read_bool),
    PARLAVO_FIELD(overlay_style, read_enum<OverlayStyle>),
    PARLAVO_FIELD(last_known_input_levels, read_f32_map),
    PARLAVO_FIELD(pending_mute_restore, read_pending_mute_restore),
    PARLAVO_FIELD(crash_reports, read_enum<CrashReports>),
    PARLAVO_FIELD(telemetry_enabled, read_bool),
});

#undef PARLAVO_FIELD

// Guards against adding or dropping a row by accident. Position matters too: a row inserted in the
// middle shifts the meaning of every later element in the positional form, while objects are
// matched by name and are not affected.
static_assert(kFields.size() == 80);

// Linear search, used here for constants worked out at compile time. An unknown key gives the
// table size, 80.
constexpr std::size_t index_of(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].name == key) return i;
  }
  return kFields.size();
}

// Both keys must stay in the table. A key that is missing from it would give index 80, one past
// the end of the `seen` array that from_json_value checks with these constants.
constexpr std::size_t kExcludedApps = index_of("correction_learning_excluded_apps");
constexpr std::size_t kAppLanguage = index_of("app_language");

// Field indexes sorted by key, for lookups of stored members.
const std::array<std::size_t, kFields.size()>& sorted_index() {
  // Built once, on the first lookup; initialization of a function-local static is thread-safe. The
  // indexes are sorted and not the table itself, because the table order defines the reply and
  // positional forms.
  static const auto index = [] {
    std::array<std::size_t, kFields.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::sort(out.begin(), out.end(), [](std::size_t a, std::size_t b) { return kFields[a].name < kFields[b].name; });
    return out;
  }();
  return index;
}

// Binary search over the sorted indexes. lower_bound returns the first key not less than the
// wanted one, so the name is compared once more: an unknown "theme_x" may land on a neighbour and
// must give kFields.size().
std::size_t find_field(std::string_view key) {
  const auto& index = sorted_index();
  const auto it = std::lower_bound(index.begin(), index.end(), key,
                                   [](std::size_t i, std::string_view k) { return kFields[i].name < k; });
  return it != index.end() && kFields[*it].name == key ? *it : kFields.size();
}

// Reads the members by name and marks each one found in `seen`, so the caller can tell an absent
// key from one stored with an empty value. The first member that its reader rejects ends the read
// with that error.
Status read_members(AppSettings& record, const json& object, std::array<bool, kFields.size()>& seen) {
  for (const auto& [key, member] : object.get_ref<const json::object_t&>()) {
    const auto i = find_field(key);
    // Keys without a row, such as those of retired settings, are skipped and do not fail the read.
    if (i == kFields.size()) continue;
    if (auto status = kFields[i].read(record, member); !status) return status;
    seen[i] = true;
  }
  return {};
}

// Reads the positional form, in which element i belongs to row i. A shorter array is fine: with
// three elements only settings_schema_version, bindings and push_to_talk are read, and the rest
// keep their defaults.
Status read_elements(AppSettings& record, const json& array, std::array<bool, kFields.size()>& seen) {
  for (std::size_t i = 0; i < kFields.size() && i < array.size(); ++i) {
    if (auto status = kFields[i].read(record, array[i]); !status) return status;
    seen[i] = true;
  }
  // Checked after the elements, so in an array of 81 a bad value among the first 80 is reported
  // before the excess length.
  if (array.size() > kFields.size()) return invalid_length(array.size(), kFewerElements);
  return {};
}

}  // namespace

// Accepts an object or an array and rejects every other JSON type, null included. Fields absent
// from the input keep the values of a default-constructed AppSettings, apart from the two filled
// in at the end.
Result<AppSettings> AppSettings::from_json_value(const json& value) {
  AppSettings record;
  std::array<bool, kFields.size()> seen{};
  Status status;
  if (value.is_object()) {
    status = read_members(record, value, seen);
  } else if (value.is_array()) {
    status = read_elements(record, value, seen);
  } else {
    return invalid_type(value, "struct AppSettings");
  }
  if (!status) return std::unexpected(std::move(status.error()));
  // These two defaults come from function calls and apply only when the key was absent. A stored
  // empty list was seen, so it stays empty and the excluded apps the user removed do not come
  // back.
  if (!seen[kExcludedApps]) record.correction_learning_excluded_apps = default_excluded_processes();
  if (!seen[kAppLanguage]) record.app_language = default_app_language();
  return record;
}

// Writes every row, with unset optionals as null, so reading the result back finds all keys
// present and neither computed default is applied. The object sorts its members by key, whatever
// the table order.
json AppSettings::to_json_value() const {
  json object = json::object();
  for (const auto& f : kFields) object[std::string(f.name)] = f.store(*this);
  return object;
}

// Follows the table order and appends directly to `out`, without building a JSON tree first. Text
// already in `out` stays in front.
void AppSettings::serialize(std::string& out) const {
  ObjectWriter object(out);
  for (const auto& f : kFields) f.reply(object, f.name, *this);
  object.end();
}

}  // namespace parlavo::settings
