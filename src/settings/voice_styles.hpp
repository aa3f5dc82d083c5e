#pragma once
// Voice styles, dismissed correction pairs and the speaker-mute marker.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::settings {

// The user's choice for one built-in voice style.
struct VoiceStyle {
  std::string id;
  bool enabled = true;
  std::string variant;
  std::string addendum;

  bool operator==(const VoiceStyle&) const = default;
};

inline constexpr std::size_t VOICE_STYLE_ADDENDUM_MAX_CHARS = 300;

// One built-in style: its id, the application names it applies to, its
// variant ids in table order and the default variant. The rule texts of each
// variant belong to the refinement layer, keyed by these ids.
struct BuiltInVoiceStyle {
  std::string_view id;
  std::span<const std::string_view> app_names;
  std::span<const std::string_view> variants;
  std::string_view default_variant;
};

// The built-in table, in order: mail, chat, editor.
extern const std::array<BuiltInVoiceStyle, 3> VOICE_STYLES;

// Exact lookup by id; nullptr for any other text.
const BuiltInVoiceStyle* find_voice_style(std::string_view id);

// The style whose application names occur in `app_name` (both trimmed and
// lower-cased, styles and names tried in table order); nullptr for none.
const BuiltInVoiceStyle* style_for_app(std::string_view app_name);

// mail/sachlich, chat/locker, editor/standard; enabled, empty addenda.
std::vector<VoiceStyle> default_voice_styles();
// Appends missing built-in styles, fixes their variants and cuts every
// addendum to the limit; returns whether anything changed.
bool ensure_voice_style_defaults(std::vector<VoiceStyle>& styles);
// The variant id itself when the style has it (exact match), else the
// style's default variant.
std::string resolve_variant_id(const BuiltInVoiceStyle& style, std::string_view variant_id);
// The first VOICE_STYLE_ADDENDUM_MAX_CHARS Unicode scalar values.
std::string clamp_voice_style_addendum(std::string_view text);

// A dictated word and the word the user wrote in its place.
struct WordPair {
  std::string spoken;
  std::string written;

  bool operator==(const WordPair&) const = default;

  // Appends {"spoken":…,"written":…} in compact form.
  void serialize(std::string& out) const;
};

// The mute marker: a mute applied under mute_while_recording that has not yet
// been taken back. previous_muted is empty when the state could not be read.
struct PendingMuteRestore {
  std::optional<bool> previous_muted;

  bool operator==(const PendingMuteRestore&) const = default;
};

}  // namespace parlavo::settings
