/*
 * Works out the user's idle time from two compositor events, one when the seat has been idle for
 * the resolution and one when input returns. The listeners only note the times of these events;
 * idle_ms turns the notes into milliseconds, reading them under the display's lock.
 */
#include "platform/wayland/seat_idle_time.hpp"

#include <wayland-client.h>

#include <algorithm>

#include "kde-idle-client-protocol.h"

namespace parlavo::platform::wayland {

struct SeatIdleTime::Listeners {
  static void idle(void* data, org_kde_kwin_idle_timeout*) {
    auto* self = static_cast<SeatIdleTime*>(data);
    // The timeout ran out: the last input was one resolution ago.
    self->idle_since_ = Clock::now();
  }
  static void resumed(void* data, org_kde_kwin_idle_timeout*) {
    auto* self = static_cast<SeatIdleTime*>(data);
    self->idle_since_.reset();
    self->resumed_at_ = Clock::now();
  }
  static constexpr org_kde_kwin_idle_timeout_listener timeout{idle, resumed};
};

Result<std::shared_ptr<SeatIdleTime>> SeatIdleTime::open(std::shared_ptr<WaylandDisplay> display,
                                                         std::chrono::milliseconds resolution) {
  std::shared_ptr<SeatIdleTime> out(new SeatIdleTime(display, resolution));
  out->manager_ = static_cast<org_kde_kwin_idle*>(display->bind("org_kde_kwin_idle", &org_kde_kwin_idle_interface, 1));
  // Both failure returns come before the lock is taken below, so the destructor of `out` can take
  // it itself.
  if (!out->manager_) return fail("the compositor offers no idle timeouts (org_kde_kwin_idle)");
  out->seat_ = static_cast<wl_seat*>(display->bind("wl_seat", &wl_seat_interface, 1));
  if (!out->seat_) return fail("the compositor offers no seat");
  auto held = display->lock();
  out->timeout_ =
      org_kde_kwin_idle_get_idle_timeout(out->manager_, out->seat_, static_cast<std::uint32_t>(resolution.count()));
  // The listener gets a bare pointer, so the object must outlive the timeout; the destructor
  // releases the timeout under the lock.
  org_kde_kwin_idle_timeout_add_listener(out->timeout_, &Listeners::timeout, out.get());
  out->opened_ = Clock::now();
  display->flush();
  return out;
}

SeatIdleTime::~SeatIdleTime() {
  auto held = display_->lock();
  // After a failed open() some of these are still null.
  if (timeout_) org_kde_kwin_idle_timeout_release(timeout_);
  if (manager_) org_kde_kwin_idle_destroy(manager_);
  release_seat(seat_);
  display_->flush();
}

std::optional<std::uint64_t> SeatIdleTime::idle_ms() {
  const auto now = Clock::now();
  const auto ms = [](Clock::duration d) {
    // `now` is read before the lock, so an event handled in between can be later than it; the
    // negative difference counts as 0.
    return static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
  };
  auto held = display_->lock();
  // The idle event comes one resolution after the last input, so that span is added: an event 2500
  // ms ago at a resolution of 1000 ms gives 3500.
  if (idle_since_) return ms(now - *idle_since_ + resolution_);
  const auto resolution = static_cast<std::uint64_t>(resolution_.count());
  // Later input sends no further event while the seat is not idle, so the age is only an upper
  // bound and is capped: 300 ms after resuming gives 300, 5000 ms after gives 1000.
  if (resumed_at_) return std::min(ms(now - *resumed_at_), resolution);
  // No idle event yet: input came within each resolution since open().
  if (now - opened_ < resolution_) return std::nullopt;
  return resolution;
}

}  // namespace parlavo::platform::wayland
