/*
 * Fills in and repairs the user's voice styles against the built-in catalogue, and converts
 * styles, word pairs and the mute marker to and from JSON. ensure_voice_style_defaults works in
 * place in two passes: it first appends missing styles, then corrects variants and addenda across
 * the whole list, the new entries included. Its result tells the caller whether the list differs
 * from what was passed in.
 */
#include "settings/voice_styles.hpp"

#include <algorithm>

#include "prompt/voice_styles.hpp"
#include "settings/json_read.hpp"
#include "settings/records_json.hpp"
#include "settings/reply_writer.hpp"
#include "text/unicode.hpp"

namespace parlavo::settings {

using json_read::field;
using json_read::Field;
using nlohmann::json;

std::vector<VoiceStyle> default_voice_styles() {
  std::vector<VoiceStyle> styles;
  for (const auto& style : prompt::VOICE_STYLES) {
    styles.push_back({std::string(style.id), true, std::string(style.default_variant), ""});
  }
  return styles;
}

// The limit counts scalar values, not bytes: 300 two-byte letters take 600 bytes and still pass
// uncut.
std::string clamp_voice_style_addendum(std::string_view text) {
  // A text of at most 300 bytes holds at most 300 scalar values.
  if (text.size() <= VOICE_STYLE_ADDENDUM_MAX_CHARS) return std::string(text);
  return std::string(text::prefix_chars(text, VOICE_STYLE_ADDENDUM_MAX_CHARS));
}

bool ensure_voice_style_defaults(std::vector<VoiceStyle>& styles) {
  bool changed = false;
  for (const auto& style : prompt::VOICE_STYLES) {
    // Matching is by id alone, so an entry the user disabled counts as present and stays disabled.
    // Missing styles go to the end, leaving the existing order alone.
    const bool present =
        std::any_of(styles.begin(), styles.end(), [&](const VoiceStyle& s) { return s.id == style.id; });
    if (!present) {
      styles.push_back({std::string(style.id), true, std::string(style.default_variant), ""});
      changed = true;
    }
  }
  for (auto& entry : styles) {
    // An entry whose id is not in the catalogue is kept with its variant untouched; its addendum
    // is still held to the limit.
    if (const auto* style = prompt::find_style(entry.id)) {
      std::string variant(prompt::resolve_variant_id(*style, entry.variant).id);
      if (variant != entry.variant) {
        entry.variant = std::move(variant);
        changed = true;
      }
    }
    if (entry.addendum.size() > VOICE_STYLE_ADDENDUM_MAX_CHARS) {
      auto clamped = clamp_voice_style_addendum(entry.addendum);
      // More than 300 bytes need not mean more than 300 scalar values: 200 two-byte letters take
      // 400 bytes and come back unchanged, so `changed` must not be set for them.
      if (clamped != entry.addendum) {
        entry.addendum = std::move(clamped);
        changed = true;
      }
    }
  }
  return changed;
}

void WordPair::serialize(std::string& out) const { append_text_pair(out, "spoken", spoken, "written", written); }

// ---- JSON forms ----

Result<VoiceStyle> read_voice_style(const json& value) {
  using R = VoiceStyle;
  static constexpr auto kFields = std::to_array<Field<R>>({
      field<&R::id, json_read::read_string, R>("id", true),
      field<&R::enabled, json_read::read_bool, R>("enabled", true),
      field<&R::variant, json_read::read_string, R>("variant", true),
      field<&R::addendum, json_read::read_string, R>("addendum", true),
  });
  return json_read::read_record<R>(value, kFields, {"struct VoiceStyle", "struct VoiceStyle with 4 elements"});
}

Result<std::vector<VoiceStyle>> read_voice_styles(const json& value) {
  return json_read::read_list<VoiceStyle>(value, read_voice_style);
}

Result<WordPair> read_word_pair(const json& value) {
  return json_read::read_text_pair<&WordPair::spoken, &WordPair::written>(
      value, "spoken", "written", {"struct WordPair", "struct WordPair with 2 elements"});
}

Result<std::vector<WordPair>> read_word_pairs(const json& value) {
  return json_read::read_list<WordPair>(value, read_word_pair);
}

Result<std::optional<PendingMuteRestore>> read_pending_mute_restore(const json& value) {
  using R = PendingMuteRestore;
  static constexpr auto kFields = std::to_array<Field<R>>({
      field<&R::previous_muted, json_read::read_optional_bool, R>("previous_muted", false),
  });
  // Null means that no marker is set. That differs from an object whose previous_muted is empty,
  // which is a marker whose earlier state is unknown, so null is handled before the record reader
  // sees it.
  if (value.is_null()) return std::optional<PendingMuteRestore>{};
  auto marker = json_read::read_record<R>(value, kFields, {"struct PendingMuteRestore", ""});
  if (!marker) return std::unexpected(std::move(marker.error()));
  return std::optional<PendingMuteRestore>(*marker);
}

json to_json_value(const VoiceStyle& style) {
  json object = json::object();
  object["id"] = style.id;
  object["enabled"] = style.enabled;
  object["variant"] = style.variant;
  object["addendum"] = style.addendum;
  return object;
}

json to_json_value(const WordPair& pair) { return json::object({{"spoken", pair.spoken}, {"written", pair.written}}); }

json to_json_value(const std::optional<PendingMuteRestore>& marker) {
  if (!marker) return nullptr;
  json object = json::object();
  // An unknown state is written as an explicit null inside the object, so the marker itself
  // survives a round trip and is not mistaken for an absent one.
  object["previous_muted"] = marker->previous_muted ? json(*marker->previous_muted) : json(nullptr);
  return object;
}

}  // namespace parlavo::settings
