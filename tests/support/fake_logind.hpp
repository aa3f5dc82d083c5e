#pragma once
// A logind of the test's own: a private message bus (GTestDBus) and a client
// of it that sends logind's session and manager signals, under logind's name
// when it owns it.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace parlavo::testing {

class PrivateBus {
 public:
  // Starting the bus unsets DISPLAY; a display test keeps its display.
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    g_test_dbus_up(bus_);
    if (display) setenv("DISPLAY", kept.c_str(), 1);
  }
  ~PrivateBus() {
    const char* display = std::getenv("DISPLAY");
    const std::string kept = display ? display : "";
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    if (display) setenv("DISPLAY", kept.c_str(), 1);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  std::string address() const { return g_test_dbus_get_bus_address(bus_); }

 private:
  GTestDBus* bus_;
};

// A client of the bus that sends signals, under logind's name when it owns it.
class Peer {
 public:
  Peer(const std::string& address, bool own_logind_name) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
    if (own_logind_name) {
      GVariant* reply = call("RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0U));
      guint32 result = 0;
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
      EXPECT_EQ(result, 1U) << "primary owner";
    }
  }
  ~Peer() { g_object_unref(bus_); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void session_signal(const char* member) {
    emit("/org/freedesktop/login1/session/_31", "org.freedesktop.login1.Session", member, nullptr);
  }
  void prepare_for_sleep(bool going) {
    emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", going));
  }
  // Returns once the bus has handled every signal sent before.
  void round_trip() { g_variant_unref(call("GetId", nullptr)); }

 private:
  void emit(const char* path, const char* interface, const char* member, GVariant* parameters) {
    GError* error = nullptr;
    EXPECT_TRUE(g_dbus_connection_emit_signal(bus_, nullptr, path, interface, member, parameters, &error))
        << (error ? error->message : "");
  }
  GVariant* call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, parameters, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(reply, nullptr) << (error ? error->message : "");
    return reply;
  }
  GDBusConnection* bus_ = nullptr;
};

}  // namespace parlavo::testing
