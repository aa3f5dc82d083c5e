#include "pipeline/hallucination.hpp"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::pipeline::hallucination {
namespace {

constexpr std::size_t kMinChars = 80;
constexpr float kSilentVoicedFraction = 0.05F;
constexpr float kMaxCharsPerSecond = 35.0F;
constexpr std::size_t kMinTokens = 18;
constexpr std::size_t kMinPhrase = 6;
constexpr std::size_t kMinRepeats = 3;

// The lowercased text's alphanumeric runs as small integers, equal tokens
// sharing one id, so that window comparisons are integer comparisons.
std::vector<std::size_t> token_ids(std::string_view text) {
  const std::string lower = parlavo::text::to_lower(text);
  std::string cleaned;
  cleaned.reserve(lower.size());
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t at = pos;
    if (parlavo::text::is_alphanumeric(parlavo::text::decode_next(lower, pos)))
      cleaned.append(lower, at, pos - at);
    else
      cleaned.push_back(' ');
  }
  std::unordered_map<std::string_view, std::size_t> ids;
  std::vector<std::size_t> tokens;
  for (auto token : parlavo::text::split_white_space(cleaned)) {
    tokens.push_back(ids.try_emplace(token, ids.size()).first->second);
  }
  return tokens;
}

// For phrase length w: the earliest start i (i ≤ n − 3w) whose next two
// windows repeat it, i.e. tokens[p] == tokens[p + w] for every p in
// [i, i + 2w). Positions known to match are never compared twice, and one
// mismatch skips every start that would cover it.
std::optional<std::size_t> earliest_triple(const std::vector<std::size_t>& tokens, std::size_t w) {
  const std::size_t n = tokens.size();
  const std::size_t last_start = n - 3 * w;
  std::size_t start = 0;
  std::size_t checked_until = 0;  // [start, checked_until) is known to match
  while (start <= last_start) {
    const std::size_t need_end = start + 2 * w;
    std::size_t p = need_end;
    bool mismatch = false;
    while (p > checked_until) {
      --p;
      if (tokens[p] != tokens[p + w]) {
        mismatch = true;
        break;
      }
    }
    if (!mismatch) return start;
    start = p + 1;
    checked_until = std::max(start, need_end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<RepeatedPhrase> find_repetition(std::string_view text) {
  const auto tokens = token_ids(text);
  const std::size_t n = tokens.size();
  if (n < kMinTokens) return std::nullopt;
  for (std::size_t w = kMinPhrase; w <= n / kMinRepeats; ++w) {
    const auto start = earliest_triple(tokens, w);
    if (!start) continue;
    std::size_t repeats = kMinRepeats;
    while (*start + (repeats + 1) * w <= n) {
      bool equal = true;
      for (std::size_t t = 0; t < w && equal; ++t) equal = tokens[*start + t] == tokens[*start + repeats * w + t];
      if (!equal) break;
      ++repeats;
    }
    return RepeatedPhrase{w, repeats};
  }
  return std::nullopt;
}

std::optional<HoldBackReason> hold_back_check(std::string_view transcript, const CaptureIntegrity& integrity) {
  const auto trimmed = parlavo::text::trim(transcript);
  const std::size_t chars = parlavo::text::char_count(trimmed);
  if (chars < kMinChars) return std::nullopt;
  if (integrity.voiced_fraction < kSilentVoicedFraction) return Silence{chars, integrity.voiced_fraction};
  const float seconds = audio_integrity::seconds_f32(integrity.wall.value_or(integrity.captured));
  if (seconds > 0.0F && std::isfinite(seconds)) {
    const float per_second = static_cast<float>(chars) / seconds;
    if (per_second > kMaxCharsPerSecond) return Rate{chars, seconds, per_second};
  }
  if (const auto repeated = find_repetition(trimmed)) {
    return Repetition{chars, repeated->phrase_words, repeated->repeats};
  }
  return std::nullopt;
}

}  // namespace parlavo::pipeline::hallucination
