// The KWin test desktop itself: the portals answer on its private bus and on
// no other, and keys played through KWin's fake input reach native Wayland
// fields of both toolkits.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/kwin_keyboard.hpp"
#include "tests/wayland/kwin_support.hpp"

namespace parlavo::test {
namespace {

// The `version` property of a portal interface; 0 when the interface is
// missing (the portal answers with an error).
unsigned portal_version(GDBusConnection* bus, const char* interface) {
  GError* error = nullptr;
  // The flags leave auto-start on, so the bus may first have to launch the portal to answer this
  // call; it counts as failed only after 20 seconds. A reply of another shape than "(v)" comes
  // back as an error too, so the unpacking below can rely on the type.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 20000,
      nullptr, &error);
  if (reply == nullptr) {
    // GLib fills in the error whenever it returns no reply, so its message can be read here. The
    // failure is recorded without ending the test: the caller goes on with 0, and its check for at
    // least 1 fails as well.
    ADD_FAILURE() << interface << ": " << error->message;
    g_error_free(error);
    return 0;
  }
  GVariant* boxed = nullptr;
  // Unpacking "v" hands out a reference of its own to the inner value, which is released
  // separately from the reply. The inner type is still open at this point, so it is checked before
  // being read as a 32-bit number; another type gives 0.
  g_variant_get(reply, "(v)", &boxed);
  const unsigned version = g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(boxed) : 0;
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return version;
}

// The names the bus can start a service for on demand, whether or not one is running now. A failed
// call gives an empty list and records nothing.
std::vector<std::string> activatable_names(GDBusConnection* bus) {
  std::vector<std::string> names;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return names;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  // The iterator is allocated here and has to be freed. "&s" lends a pointer into the reply's own
  // data, so each name is copied into a string before the reply is released.
  g_variant_get(reply, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return names;
}

TEST(KwinTestDesktop, ThePortalOffersGlobalShortcutsAndRemoteDesktopOnItsPrivateBusOnly) {
  PARLAVO_REQUIRE_KWIN();
  auto bus = kwin_bus();
  ASSERT_TRUE(bus) << "no connection to the KWin desktop's bus";
  EXPECT_GE(portal_version(bus.get(), "org.freedesktop.portal.GlobalShortcuts"), 1u);
  EXPECT_GE(portal_version(bus.get(), "org.freedesktop.portal.RemoteDesktop"), 1u);

  // GTK on the X11 desktop would ask a portal it can start for settings and
  // dialogs: that bus must not be able to start one.
  auto x11_bus = connect_bus(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  ASSERT_TRUE(x11_bus) << "no connection to the X11 desktop's bus";
  for (const auto& name : activatable_names(x11_bus.get())) {
    // The first prefix ends in a dot and covers the portal's public names. The second has no dot
    // at its end, so it matches both the bare name and a backend's, such as
    // org.freedesktop.impl.portal.desktop.kde.
    EXPECT_FALSE(name.starts_with("org.freedesktop.portal.") || name.starts_with("org.freedesktop.impl.portal.desktop"))
        << name << " can be started on the X11 desktop's bus";
  }
}

TEST(KwinTestDesktop, FakeInputKeysReachANativeWaylandFieldOfEachToolkit) {
  PARLAVO_REQUIRE_KWIN();
  for (auto toolkit : {FieldToolkit::gtk, FieldToolkit::qt}) {
    SCOPED_TRACE(toolkit == FieldToolkit::gtk ? "GTK" : "Qt");
    auto app = FieldApp::start({.kind = FieldKind::entry, .text = "x", .toolkit = toolkit,
                                .desktop = TestDesktop::kwin});
    ASSERT_TRUE(app) << app.error().message;
    EXPECT_EQ((*app)->window(), 0u) << "an X window id: the field runs under XWayland, not natively";
    // End puts the caret behind the "x" wherever the toolkit left it on focus; from the start of
    // the field the text would become "Hi 1x". The typed part takes in a shifted letter, a space
    // and a digit.
    auto typed = kwin_keys({"tap end", "type Hi 1"});
    ASSERT_TRUE(typed) << typed.error().message;
    auto arrived = (*app)->wait_for_text("xHi 1");
    EXPECT_TRUE(arrived) << arrived.error().message;
  }
}

TEST(KwinTestDesktop, AFieldBehindAnotherWindowIsBroughtToTheFocus) {
  PARLAVO_REQUIRE_KWIN();
  auto behind = FieldApp::start({.kind = FieldKind::entry, .title = "behind", .desktop = TestDesktop::kwin});
  ASSERT_TRUE(behind) << behind.error().message;
  auto front = FieldApp::start({.kind = FieldKind::entry, .title = "front", .toolkit = FieldToolkit::qt,
                                .desktop = TestDesktop::kwin});
  ASSERT_TRUE(front) << front.error().message;
  // The field started last has the front, so without this step the "b" would be typed there.
  auto focused = (*behind)->focus();
  ASSERT_TRUE(focused) << focused.error().message;
  auto typed = kwin_keys({"type b"});
  ASSERT_TRUE(typed) << typed.error().message;
  auto arrived = (*behind)->wait_for_text("b");
  EXPECT_TRUE(arrived) << arrived.error().message;
  // Looked at only after the wait for the "b", when the key has already been played; an earlier
  // look could find the field empty just because nothing had arrived yet.
  EXPECT_EQ((*front)->last_text(), "");
}

TEST(KwinTestDesktop, AKeyHeldAcrossStepsStaysDownUntilReleased) {
  PARLAVO_REQUIRE_KWIN();
  auto app = FieldApp::start({.kind = FieldKind::entry, .desktop = TestDesktop::kwin});
  ASSERT_TRUE(app) << app.error().message;
  auto keyboard = KwinKeyboard::start();
  ASSERT_TRUE(keyboard) << keyboard.error().message;
  // Each step is a send of its own on the same keyboard. Shift let go between sends would give
  // "abc", and a release that got lost "ABC"; only a key held from its "down" to its "up" gives
  // "ABc".
  for (const char* command : {"down shift", "tap a", "tap b", "up shift", "tap c"}) {
    auto sent = (*keyboard)->send(command);
    ASSERT_TRUE(sent) << sent.error().message;
  }
  auto arrived = (*app)->wait_for_text("ABc");
  EXPECT_TRUE(arrived) << arrived.error().message;
}

}  // namespace
}  // namespace parlavo::test
