// The portal's colour scheme against a desktop portal of the test's own on
// a private session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/portal/portal_colour_scheme.hpp"

namespace parlavo::platform::portal {
namespace {

// A desktop portal on the session bus that answers "color-scheme", served
// on a thread of its own so that the code under test may call it blocking.
class FakePortal {
 public:
  explicit FakePortal(std::uint32_t scheme) : scheme_(scheme), thread_([this] { serve(); }) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return owned_.has_value(); });
  }
  ~FakePortal() {
    g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() const { return *owned_; }

 private:
  void serve() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.portal.Settings'><method name='Read'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer self) {
          // Read answers the value boxed once more, as the portal does.
          auto* portal = static_cast<FakePortal*>(self);
          GVariant* inner = g_variant_new_variant(g_variant_new_uint32(portal->scheme_));
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
        },
        nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop",
                                                           node->interfaces[0], &vtable, this, nullptr, nullptr);
    const guint name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePortal*>(self)->announce(true); },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakePortal*>(self)->announce(false); }, this,
        nullptr);
    g_main_loop_run(loop_);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    // The name's and the object's releases hold the connection until they
    // run on this context; without them the test bus waits for it to go.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  void announce(bool owned) {
    std::lock_guard lock(mutex_);
    if (!owned_) owned_ = owned;
    ready_.notify_all();
  }

  std::uint32_t scheme_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<bool> owned_;
  std::thread thread_;
};

// A session bus of the test's own, from GLib's test bus: on the shared test
// bus a GTK or WebKit process of another test may already have started the
// real desktop portal, which then owns the portal's name.
class PrivateSessionBus {
 public:
  PrivateSessionBus() : bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) { g_test_dbus_up(bus_); }
  ~PrivateSessionBus() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

 private:
  GTestDBus* bus_;
};

// No portal on the bus, and a portal's three answers: "no preference" states
// nothing.
TEST(PortalColourSchemeTest, ThePortalsSchemeIsLightDarkOrNothing) {
  PrivateSessionBus private_bus;
  const auto scheme = open_portal_colour_scheme();
  EXPECT_EQ(scheme->prefers_light(), std::nullopt) << "no portal on the test bus";
  struct Case {
    std::uint32_t scheme;
    std::optional<bool> light;
  };
  for (const auto& c : std::vector<Case>{{2, true}, {1, false}, {0, std::nullopt}}) {
    FakePortal portal(c.scheme);
    ASSERT_TRUE(portal.owned());
    EXPECT_EQ(scheme->prefers_light(), c.light) << c.scheme;
  }
}

}  // namespace
}  // namespace parlavo::platform::portal
