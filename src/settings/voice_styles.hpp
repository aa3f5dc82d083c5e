#pragma once
// Voice styles, dismissed correction pairs and the speaker-mute marker.

#include <cstddef>
#include <optional>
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

// The built-in styles themselves (ids, applications, variants) are the
// catalogue of prompt/voice_styles.hpp.

// mail/sachlich, chat/locker, editor/standard; enabled, empty addenda.
std::vector<VoiceStyle> default_voice_styles();
// Appends missing built-in styles, fixes their variants and cuts every
// addendum to the limit; returns whether anything changed.
bool ensure_voice_style_defaults(std::vector<VoiceStyle>& styles);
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
