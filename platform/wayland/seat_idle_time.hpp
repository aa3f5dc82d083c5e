#pragma once
// How long the user has not touched keyboard or pointer on a Wayland
// desktop, from the compositor's idle timeouts (org_kde_kwin_idle, offered
// by KWin and the wlroots compositors). A timeout of `resolution` tells when
// the seat has gone that long without input and when input comes back: the
// idle time is then known to within the resolution.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/wayland/wayland_display.hpp"
#include "runtime/error.hpp"

struct wl_seat;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace parlavo::platform::wayland {

class SeatIdleTime {
 public:
  static constexpr std::chrono::milliseconds kResolution{1000};

  // An error when the compositor offers no idle timeouts or no seat.
  static Result<std::shared_ptr<SeatIdleTime>> open(std::shared_ptr<WaylandDisplay> display,
                                                    std::chrono::milliseconds resolution = kResolution);
  ~SeatIdleTime();
  SeatIdleTime(const SeatIdleTime&) = delete;
  SeatIdleTime& operator=(const SeatIdleTime&) = delete;

  // Milliseconds since the seat's last input, counted from open() at the
  // earliest: past the resolution once the compositor said the seat is idle,
  // at most the resolution while input comes. Nothing for the first
  // resolution after open(), before which the compositor has said nothing
  // either way. Any thread.
  std::optional<std::uint64_t> idle_ms();

 private:
  using Clock = std::chrono::steady_clock;
  struct Listeners;
  SeatIdleTime(std::shared_ptr<WaylandDisplay> display, std::chrono::milliseconds resolution)
      : display_(std::move(display)), resolution_(resolution), opened_(Clock::now()) {}

  std::shared_ptr<WaylandDisplay> display_;
  std::chrono::milliseconds resolution_;
  org_kde_kwin_idle* manager_ = nullptr;
  wl_seat* seat_ = nullptr;
  org_kde_kwin_idle_timeout* timeout_ = nullptr;
  // Under the display's lock: the dispatch thread writes them.
  Clock::time_point opened_;
  std::optional<Clock::time_point> idle_since_;  // the compositor's idle event, until input resumes
  std::optional<Clock::time_point> resumed_at_;  // the last input that ended an idle spell
};

}  // namespace parlavo::platform::wayland
