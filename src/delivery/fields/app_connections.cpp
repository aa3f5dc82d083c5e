#include "delivery/fields/app_connections.hpp"

#include <dbus/dbus.h>
// After atspi.h and dbus.h: it needs their types.
#include <atspi/atspi-gmain.h>

#include <algorithm>

namespace parlavo::delivery::fields {

namespace {

// How long an application is followed, and how many at once: the library
// asks for the address with a 2 s timeout.
constexpr auto kFollowFor = std::chrono::seconds(30);
constexpr std::size_t kFollowedAtMost = 64;

}  // namespace

AppConnections::~AppConnections() {
  for (const auto& waiting : waiting_) g_object_unref(waiting.app);
}

bool AppConnections::adopt(AtspiApplication* app) {
  DBusConnection* bus = app->bus;
  if (!bus || bus == atspi_get_a11y_bus()) return false;
  // Does nothing when the connection is already on this context.
  atspi_dbus_connection_setup_with_g_main(bus, context_);
  return true;
}

void AppConnections::follow(AtspiAccessible* element) {
  AtspiApplication* app = element ? element->parent.app : nullptr;
  if (!app || adopt(app)) return;
  if (std::ranges::any_of(waiting_, [&](const Waiting& waiting) { return waiting.app == app; })) return;
  if (waiting_.size() >= kFollowedAtMost) {
    g_object_unref(waiting_.front().app);
    waiting_.erase(waiting_.begin());
  }
  waiting_.push_back({ATSPI_APPLICATION(g_object_ref(app)), Clock::now()});
}

void AppConnections::adopt() {
  const auto now = Clock::now();
  std::erase_if(waiting_, [&](const Waiting& waiting) {
    const bool done = adopt(waiting.app) || now - waiting.since > kFollowFor;
    if (done) g_object_unref(waiting.app);
    return done;
  });
}

}  // namespace parlavo::delivery::fields
