#pragma once
// What the tests on the KWin test desktop share: the guard that skips them
// without it, a connection to its private session bus, and the entry into
// its environment.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::test {

// Without the KWin desktop (scripts/test-env/40-kwin.sh) the suites skip on a
// developer machine and fail under CI.
#define PARLAVO_REQUIRE_KWIN()                                                                    \
  do {                                                                                            \
    const char* flag = std::getenv("PARLAVO_TEST_KWIN");                                          \
    if (!flag || std::string_view(flag) != "1") {                                                 \
      const char* ci = std::getenv("CI");                                                         \
      if (ci && std::string_view(ci) == "true") FAIL() << "PARLAVO_TEST_KWIN is not set under CI"; \
      GTEST_SKIP() << "no KWin test desktop (source scripts/test-env/40-kwin.sh)";                \
    }                                                                                             \
  } while (0)

struct BusUnref {
  void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
};
using Bus = std::unique_ptr<GDBusConnection, BusUnref>;

// A connection to the bus at `address`; null on a fault.
inline Bus connect_bus(const char* address) {
  if (address == nullptr) return nullptr;
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Bus(bus);
}

inline Bus kwin_bus() { return connect_bus(std::getenv("PARLAVO_TEST_KWIN_BUS")); }

// Makes this whole process a client of the KWin desktop (its runtime folder,
// Wayland socket, XWayland display and bus): the accessibility library binds
// to the session bus of the process once, at its first use, and the
// programs a test starts inherit it. False when the desktop does not run.
inline bool enter_kwin_environment() { return enter_client_environment(kwin_client_environment()); }

}  // namespace parlavo::test
