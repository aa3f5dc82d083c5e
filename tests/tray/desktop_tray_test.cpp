// The tray on the framework's AppIndicator tray of the test display: the
// menu a tray host reads over D-Bus, a click on it reaching the action, and
// the busy shape after a state change.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "desktop/dbus_menu_client.hpp"
#include "desktop/display_support.hpp"
#include "support.hpp"
#include "tray/desktop_tray.hpp"
#include "tray/portal_theme.hpp"

namespace parlavo::tray::testing {
namespace {

using fw::testing::MenuClient;
using fw::testing::run_until;

class DarkTheme final : public SystemTheme {
 public:
  std::optional<bool> system_is_light() override { return false; }
  std::optional<bool> main_window_is_light() override { return std::nullopt; }
};

TEST(DesktopTrayTest, TheExportedMenuFollowsTheLanguageAndTheStateAndItsClicksReachTheActions) {
  PARLAVO_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  MainLoop loop;
  fw::MainThread main(loop);
  TempDir dir("desktop-tray");
  auto store = make_store(dir.path());
  change(*store, [](settings::AppSettings& s) { s.app_language = "de"; });
  auto neighbours = std::make_shared<RecordingNeighbours>();
  auto tray = start_desktop_tray(main, {.settings = store,
                                        .neighbours = neighbours,
                                        .theme = std::make_shared<DarkTheme>(),
                                        .mask = nullptr,
                                        .windows = nullptr,
                                        .clear_start_window = {},
                                        .resource_dir = PARLAVO_SOURCE_DIR,
                                        .history_db = dir.path() / "history.db",
                                        .help_base = "https://help.example",
                                        .no_tray = false});
  ASSERT_TRUE(tray.indicator);
  MenuClient reader(loop, tray.indicator->menu_object_path());
  std::map<std::string, int> labels;
  ASSERT_TRUE(run_until(loop, [&] {
    labels = reader.labels();
    return labels.contains("Parlavo öffnen") && labels.contains("Nach Updates suchen");
  }));
  ASSERT_TRUE(reader.click(labels["Hilfe"]));
  ASSERT_TRUE(run_until(loop, [&] { return !neighbours->calls().empty(); }));
  EXPECT_EQ(neighbours->calls(), std::vector<std::string>{"open:https://help.example/de/"});

  tray.icon->change_tray_icon(TrayIconState::Recording);
  ASSERT_TRUE(run_until(loop, [&] {
    labels = reader.labels();
    return labels.contains("Abbrechen");
  }));
  EXPECT_FALSE(labels.contains("Nach Updates suchen"));
}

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

TEST(PortalThemeTest, TheColorSchemeDecidesElseTheDesktopsThemeElseTheMainWindow) {
  PARLAVO_REQUIRE_DISPLAY();
  PrivateSessionBus private_bus;
  std::optional<bool> desktop;
  std::optional<bool> window;
  PortalSystemTheme theme([&] { return desktop; }, [&] { return window; });
  EXPECT_EQ(theme.system_is_light(), std::nullopt) << "no portal on the test bus, no desktop theme";
  desktop = true;
  EXPECT_EQ(theme.system_is_light(), true) << "no portal: the desktop's theme";
  desktop = false;
  struct Case {
    std::uint32_t scheme;
    std::optional<bool> system;
  };
  // "No preference" leaves it to the desktop's theme, here dark.
  for (const auto& c : std::vector<Case>{{2, true}, {1, false}, {0, false}}) {
    FakePortal portal(c.scheme);
    ASSERT_TRUE(portal.owned());
    EXPECT_EQ(theme.system_is_light(), c.system) << c.scheme;
  }
  window = true;
  EXPECT_EQ(theme.main_window_is_light(), true);
}

}  // namespace
}  // namespace parlavo::tray::testing
