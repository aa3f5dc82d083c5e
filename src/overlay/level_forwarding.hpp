#pragma once
// The microphone's level frames and its dead-or-alive signal, passed from
// the capture thread to the pages. Both run for every frame on the capture
// thread: they read two flags first, throttle before they serialise
// anything, and never touch the settings or a file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "overlay/desktop.hpp"
#include "runtime/clock.hpp"

namespace parlavo::overlay {

// The daily usage counters' queue. Called on the capture thread: it only
// queues the event; counting and saving happen elsewhere.
class UsageQueue {
 public:
  virtual ~UsageQueue() = default;
  virtual void record_mic_dead() noexcept = 0;
};

// A frame goes out only when more than this has passed since the last one.
inline constexpr std::int64_t kLevelThrottleMs = 32;
inline constexpr std::int64_t kPreviewLogEveryMs = 1000;

// The JSON array of a frame; a level that is not finite is null.
std::string level_frame_json(std::span<const float> frame);

class MicLevelForwarder {
 public:
  // `overlay_enabled`: the overlay style is not `none`; `preview_active`:
  // the main window shows its level meter.
  MicLevelForwarder(std::shared_ptr<Desktop> desktop, std::shared_ptr<const Clock> clock,
                    std::shared_ptr<const std::atomic<bool>> overlay_enabled,
                    std::shared_ptr<const std::atomic<bool>> preview_active, std::shared_ptr<UsageQueue> usage);

  // Capture thread only.
  void forward_mic_levels(std::span<const float> frame);
  void on_microphone_signal(bool alive);

 private:
  // Whole milliseconds since the first reading.
  std::int64_t millis();

  std::shared_ptr<Desktop> desktop_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<const std::atomic<bool>> overlay_enabled_;
  std::shared_ptr<const std::atomic<bool>> preview_active_;
  std::shared_ptr<UsageQueue> usage_;
  std::optional<Clock::SteadyTime> reference_;
  std::int64_t last_forwarded_ = 0;
  std::int64_t last_preview_log_ = 0;
};

}  // namespace parlavo::overlay
