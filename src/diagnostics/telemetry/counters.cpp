/*
 * Sums usage events and turns day records into JSON and back. Events go through add() into 64-bit
 * pending counts, and apply() folds those into a day's counters, which are 32 bits wide except for
 * the speech time, stopping at the maximum instead of wrapping. serialize() and parse_day() are
 * the two directions of the file form, so their keys and types must change together.
 */
#include "diagnostics/telemetry/counters.hpp"

#include <limits>

namespace parlavo::diagnostics::telemetry {

namespace {

template <class T>
void saturating_add(T& counter, std::uint64_t amount) {
  constexpr auto max = std::numeric_limits<T>::max();
  // Compares with the room left, so a sum that would overflow is not formed: a 32-bit counter at
  // 4,294,967,290 has room for 5, and adding 10 sets it to 4,294,967,295.
  counter = amount >= static_cast<std::uint64_t>(max - counter) ? max : static_cast<T>(counter + amount);
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  // b is held against the room above a, since a + b could wrap before a later check saw it.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

void add(PendingCounts& pending, const UsageEvent& event) {
  switch (event.kind) {
    case UsageEvent::Kind::Dictation:
      ++pending.dictations;
      // A bool adds 0 or 1, so these two stay subsets of the dictations counted here.
      pending.local_dictations += event.on_device;
      pending.local_fallback += event.fallback;
      pending.speech_ms = saturating_sum(pending.speech_ms, event.speech_ms);
      break;
    case UsageEvent::Kind::StreamFailed:
      ++pending.stream_failed;
      break;
    case UsageEvent::Kind::UploadFailed:
      ++pending.upload_failed;
      break;
    case UsageEvent::Kind::MicDead:
      ++pending.mic_dead;
      break;
  }
}

void apply(DayCounters& day, const PendingCounts& pending) {
  saturating_add(day.dictations, pending.dictations);
  saturating_add(day.local_dictations, pending.local_dictations);
  saturating_add(day.stream_failed, pending.stream_failed);
  saturating_add(day.upload_failed, pending.upload_failed);
  saturating_add(day.local_fallback, pending.local_fallback);
  saturating_add(day.mic_dead, pending.mic_dead);
  saturating_add(day.speech_ms, pending.speech_ms);
}

// Serves both the day file and the posted batch, so a renamed key changes both, and parse_day then
// refuses files stored under the old one.
nlohmann::ordered_json to_json(const DayCounters& day) {
  nlohmann::ordered_json out;
  out["day"] = day.day;
  out["app_version"] = day.app_version;
  out["os"] = day.os;
  out["dictations"] = day.dictations;
  out["local_dictations"] = day.local_dictations;
  out["stream_failed"] = day.stream_failed;
  out["upload_failed"] = day.upload_failed;
  out["local_fallback"] = day.local_fallback;
  out["mic_dead"] = day.mic_dead;
  out["speech_ms"] = day.speech_ms;
  return out;
}

std::string serialize(const DayCounters& day) { return to_json(day).dump(2); }

std::optional<DayCounters> parse_day(std::string_view text) {
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  DayCounters day;
  // Each pair joins a key to a pointer into day, and one absent or mistyped key discards the whole
  // record.
  for (const auto& [key, field] : {std::pair{"day", &day.day}, std::pair{"app_version", &day.app_version},
                                   std::pair{"os", &day.os}}) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  for (const auto& [key, field] :
       {std::pair{"dictations", &day.dictations}, std::pair{"local_dictations", &day.local_dictations},
        std::pair{"stream_failed", &day.stream_failed}, std::pair{"upload_failed", &day.upload_failed},
        std::pair{"local_fallback", &day.local_fallback}, std::pair{"mic_dead", &day.mic_dead}}) {
    const auto it = json.find(key);
    // Negative and fractional numbers are refused, and so is a value above 4,294,967,295, which
    // the cast below would cut down.
    if (it == json.end() || !it->is_number_unsigned() ||
        it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    *field = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  const auto speech = json.find("speech_ms");
  if (speech == json.end() || !speech->is_number_unsigned()) return std::nullopt;
  day.speech_ms = speech->get<std::uint64_t>();
  return day;
}

// Checks the shape by position. Because the width is fixed, comparing two such texts as strings
// puts them in date order, which the selection of past days relies on.
bool is_day_text(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace parlavo::diagnostics::telemetry
