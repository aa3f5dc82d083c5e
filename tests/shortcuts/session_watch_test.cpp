// The session watch against a logind of the test's own on a private bus:
// the signals that mean the keyboard may have changed unseen reach the
// handler, the others do not.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "shortcuts/session_watch.hpp"

namespace parlavo::shortcuts {
namespace {

class PrivateBus {
 public:
  PrivateBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~PrivateBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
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

class Reasons {
 public:
  SessionWatch::Handler handler() {
    return [this](std::string_view reason) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(reason);
      changed_.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

TEST(SessionWatchTest, LockUnlockAndResumeOfLogindReachTheHandler) {
  PrivateBus bus;
  Peer logind(bus.address(), true);
  Reasons reasons;
  auto watch = SessionWatch::start(reasons.handler(), bus.address());
  ASSERT_TRUE(watch) << watch.error().message;

  // Another client cannot speak for logind; the bus has passed its signal
  // on (or not) before logind's own go out.
  Peer impostor(bus.address(), false);
  impostor.session_signal("Lock");
  impostor.round_trip();

  logind.session_signal("Lock");
  logind.session_signal("PauseDevice");  // the same interface, nothing to do with keys
  logind.session_signal("Unlock");
  logind.prepare_for_sleep(true);  // going to sleep: nothing to resync yet
  logind.prepare_for_sleep(false);
  EXPECT_EQ(reasons.wait_for(3), (std::vector<std::string>{"lock", "unlock", "resume"}));
}

TEST(SessionWatchTest, NoBusFailsTheStart) {
  Reasons reasons;
  auto watch = SessionWatch::start(reasons.handler(), "unix:path=/nonexistent/parlavo-no-bus");
  ASSERT_FALSE(watch);
  EXPECT_TRUE(watch.error().message.starts_with("cannot reach the bus of logind: ")) << watch.error().message;
}

}  // namespace
}  // namespace parlavo::shortcuts
