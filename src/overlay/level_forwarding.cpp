/*
 * Passes microphone levels and the dead-or-alive signal to the pages. A level frame first meets
 * the two flags, then the throttle, and only then becomes JSON, so a dropped frame costs no
 * formatting. The overlay and the main window share one payload and one throttle. The time fields
 * have no lock and rely on a single calling thread.
 */
#include "overlay/level_forwarding.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "overlay/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::overlay {

namespace {

// The largest level; a NaN is passed over, 0 for an empty frame.
float peak_of(std::span<const float> frame) {
  float peak = 0;
  // Without this flag a frame of negative levels would report the initial 0: {-3, -1} has to give
  // -1.
  bool seen = false;
  for (float level : frame) {
    if (std::isnan(level)) continue;
    if (!seen || level > peak) peak = level;
    seen = true;
  }
  return peak;
}

}  // namespace

std::string level_frame_json(std::span<const float> frame) {
  std::string out = "[";
  char buffer[32];
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (i) out += ',';
    // JSON has no NaN or infinity, so {0.5, NaN, 0} becomes [0.5,null,0].
    if (!std::isfinite(frame[i])) {
      out += "null";
      continue;
    }
    // to_chars writes the shortest text that reads back as the same float, whatever the locale; 32
    // characters are ample for that.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, frame[i]);
    out.append(buffer, written.ptr);
  }
  out += ']';
  return out;
}

MicLevelForwarder::MicLevelForwarder(std::shared_ptr<Desktop> desktop, std::shared_ptr<const Clock> clock,
                                     std::shared_ptr<const std::atomic<bool>> overlay_enabled,
                                     std::shared_ptr<const std::atomic<bool>> preview_active,
                                     std::shared_ptr<UsageQueue> usage)
    : desktop_(std::move(desktop)),
      clock_(std::move(clock)),
      overlay_enabled_(std::move(overlay_enabled)),
      preview_active_(std::move(preview_active)),
      usage_(std::move(usage)) {}

std::int64_t MicLevelForwarder::millis() {
  const auto now = clock_->now();
  // The first call sets the reference and so returns 0.
  if (!reference_) reference_ = now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *reference_).count();
}

void MicLevelForwarder::forward_mic_levels(std::span<const float> frame) {
  const bool overlay = overlay_enabled_->load(std::memory_order_relaxed);
  const bool preview = preview_active_->load(std::memory_order_relaxed);
  if (!overlay && !preview) return;
  const std::int64_t now = millis();
  // Time starts at 0 together with last_forwarded_, so frames at 0, 20 and 40 ms send only the one
  // at 40. A negative difference counts as 0 and drops the frame.
  if (std::max<std::int64_t>(now - last_forwarded_, 0) <= kLevelThrottleMs) return;
  last_forwarded_ = now;
  const fw::RawJson payload{level_frame_json(frame)};
  if (overlay) (void)desktop_->emit_to(kRecordingOverlayLabel, "mic-level", payload);
  if (!preview) return;
  const auto sent = desktop_->emit_to("main", "mic-level", payload);
  if (now - last_preview_log_ < kPreviewLogEveryMs) return;
  // Moved on even when debug logging is off, so the level is checked at most about once a second.
  last_preview_log_ = now;
  auto log = overlay_log();
  // Asked first because the arguments below would scan the frame and build strings.
  if (!log->should_log(spdlog::level::debug)) return;
  log->debug("mic level preview: peak {:.3f} sent to the main window ({})", peak_of(frame),
             sent ? std::string("Ok") : "Err: " + sent.error().message);
}

void MicLevelForwarder::on_microphone_signal(bool alive) {
  // Counted whether or not the overlay is enabled; the usage queue may be null.
  if (!alive && usage_) usage_->record_mic_dead();
  if (overlay_enabled_->load(std::memory_order_relaxed)) {
    (void)desktop_->emit_to(kRecordingOverlayLabel, "mic-dead", fw::RawJson{alive ? "false" : "true"});
  }
}

}  // namespace parlavo::overlay
