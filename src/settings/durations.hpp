#pragma once
// Stored millisecond and second counts turned into durations. The store
// accepts any 64-bit count, so each is held to a sane range here, where it
// becomes a wait, and can never overflow a duration.

#include <chrono>
#include <cstdint>
#include <optional>

#include "settings/app_settings.hpp"

namespace parlavo::settings {

inline constexpr std::uint64_t MAX_PASTE_DELAY_MS = 5'000;
inline constexpr std::uint64_t MAX_EXTRA_RECORDING_BUFFER_MS = 10'000;
inline constexpr std::uint64_t MAX_POST_PROCESS_TIMEOUT_SECS = 3'600;

inline std::chrono::milliseconds clamped_millis(std::uint64_t count, std::uint64_t max) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(count < max ? count : max));
}

// The wait between putting the text on the clipboard and the paste keys.
inline std::chrono::milliseconds paste_delay(const AppSettings& s) {
  return clamped_millis(s.paste_delay_ms, MAX_PASTE_DELAY_MS);
}
// The wait after the paste keys before the clipboard is restored.
inline std::chrono::milliseconds paste_delay_after(const AppSettings& s) {
  return clamped_millis(s.paste_delay_after_ms, MAX_PASTE_DELAY_MS);
}
inline std::chrono::milliseconds extra_recording_buffer(const AppSettings& s) {
  return clamped_millis(s.extra_recording_buffer_ms, MAX_EXTRA_RECORDING_BUFFER_MS);
}
// None: wait however long post-processing takes (stored 0).
inline std::optional<std::chrono::seconds> post_process_timeout(const AppSettings& s) {
  if (s.post_process_timeout_secs == 0) return std::nullopt;
  const auto secs = s.post_process_timeout_secs < MAX_POST_PROCESS_TIMEOUT_SECS ? s.post_process_timeout_secs
                                                                                : MAX_POST_PROCESS_TIMEOUT_SECS;
  return std::chrono::seconds(static_cast<std::int64_t>(secs));
}

}  // namespace parlavo::settings
