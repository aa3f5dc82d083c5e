#pragma once
// Daily usage counters: one record per UTC day, kept in a day file
// "telemetry/<day>.json" and sent in batches once the day is past.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/json.hpp"

namespace parlavo::diagnostics::telemetry {

inline constexpr std::string_view kLogTarget = "parlavo_app_lib::telemetry";
inline constexpr std::string_view kTelemetryDirName = "telemetry";

struct DayCounters {
  std::string day;  // %Y-%m-%d, UTC
  std::string app_version;
  std::string os;
  std::uint32_t dictations = 0;
  std::uint32_t local_dictations = 0;
  std::uint32_t stream_failed = 0;
  std::uint32_t upload_failed = 0;
  std::uint32_t local_fallback = 0;
  std::uint32_t mic_dead = 0;
  std::uint64_t speech_ms = 0;
  bool operator==(const DayCounters&) const = default;
};

// What callers report; plain data, so it crosses threads without locks.
struct UsageEvent {
  enum class Kind : std::uint8_t { Dictation, StreamFailed, UploadFailed, MicDead };
  Kind kind = Kind::Dictation;
  std::uint64_t speech_ms = 0;  // Dictation only
  bool on_device = false;
  bool fallback = false;

  static UsageEvent dictation(std::uint64_t speech_ms, bool on_device, bool fallback) {
    return {Kind::Dictation, speech_ms, on_device, fallback};
  }
  static UsageEvent stream_failed() { return {Kind::StreamFailed}; }
  static UsageEvent upload_failed() { return {Kind::UploadFailed}; }
  static UsageEvent mic_dead() { return {Kind::MicDead}; }
};

// Counts not yet applied to a day's record, summed over several events.
struct PendingCounts {
  std::uint64_t dictations = 0;
  std::uint64_t local_dictations = 0;
  std::uint64_t stream_failed = 0;
  std::uint64_t upload_failed = 0;
  std::uint64_t local_fallback = 0;
  std::uint64_t mic_dead = 0;
  std::uint64_t speech_ms = 0;
  bool empty() const {
    return (dictations | local_dictations | stream_failed | upload_failed | local_fallback | mic_dead | speech_ms) == 0;
  }
};

void add(PendingCounts& pending, const UsageEvent& event);
// Every counter saturates at the largest value of its type.
void apply(DayCounters& day, const PendingCounts& pending);

nlohmann::ordered_json to_json(const DayCounters& day);
// Pretty, two spaces, no trailing newline.
std::string serialize(const DayCounters& day);
// All ten keys with their types; other keys ignored; only white space after
// the object. None otherwise.
std::optional<DayCounters> parse_day(std::string_view text);

// A %Y-%m-%d date of real digits.
bool is_day_text(std::string_view text);

}  // namespace parlavo::diagnostics::telemetry
