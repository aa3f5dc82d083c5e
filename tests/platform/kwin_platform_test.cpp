// The Wayland back end on the KWin test desktop: shortcuts through the
// GlobalShortcuts portal pressed and released on KWin's keyboard, the
// data-control clipboard read and written as other programs see it, and
// keys through the RemoteDesktop portal into native GTK and Qt fields.
// This process enters the desktop (its runtime folder, Wayland socket and
// private bus) before it opens anything.

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/main_thread.hpp"
#include "platform/portal/portal_shortcuts.hpp"
#include "platform/portal/remote_desktop_keys.hpp"
#include "platform/session.hpp"
#include "platform/wayland_desktop.hpp"
#include "runtime/main_loop.hpp"
#include "settings/settings_store.hpp"
#include "shortcuts/shortcut_registry.hpp"
#include "tests/platform/platform_test_support.hpp"
#include "tests/settings/test_support.hpp"
#include "tests/support/fieldapp_driver.hpp"
#include "tests/support/kwin_keyboard.hpp"
#include "tests/wayland/kwin_support.hpp"

namespace parlavo::platform {
namespace {

using namespace std::chrono_literals;
using test::FieldApp;
using test::FieldKind;
using test::FieldToolkit;
using test::TestDesktop;

void enter_kwin() {
  auto environment = test::kwin_client_environment();
  ASSERT_TRUE(environment) << environment.error().message;
  for (const auto& entry : *environment) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

// Runs the loop until `done`, at most `limit`.
bool run_until(MainLoop& loop, const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each event posted to the loop wakes the iteration; the deadline is
  // looked at between them.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    if (!g_main_context_iteration(loop.context(), FALSE)) g_usleep(2000);
  }
  return done();
}

class KwinPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_KWIN();
    enter_kwin();
    if (HasFatalFailure()) return;
    const auto env = read_session_env();
    plan_ = choose(env, probe(env));
  }
  Plan plan_;
};

TEST_F(KwinPlatform, TheSeatIsIdleAfterTheTimeoutAndRecentAgainAfterAKey) {
  EXPECT_EQ(plan_.input_idle, InputIdle::IdleTimeouts);
  check_idle_time([] { return test::kwin_keys({"tap shift"}); });
}

struct Seen {
  std::string text;
  bool pressed;
  bool operator==(const Seen&) const = default;
};

// Keys as Qt numbers them, the way the desktop's shortcut daemon takes them.
constexpr int kShift = 0x02000000;
constexpr int kCtrl = 0x04000000;
constexpr int kAlt = 0x08000000;

// Gives `key` to an action in the desktop's shortcut daemon, as its settings
// page does when the user assigns a key: to another program's action, or to
// one of Parlavo's under its session token.
Status give_in_shortcut_daemon(const char* component, const char* id, int key) {
  const gchar* action[] = {component, id, component, id, nullptr};
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&keys, "i", key);
  auto bus = test::kwin_bus();
  GVariant* known = g_dbus_connection_call_sync(bus.get(), "org.kde.kglobalaccel", "/kglobalaccel",
                                                "org.kde.KGlobalAccel", "doRegister", g_variant_new("(^as)", action),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!known) return fail("the shortcut daemon did not take the action");
  g_variant_unref(known);
  GVariant* held = g_dbus_connection_call_sync(
      bus.get(), "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
      g_variant_new("(^asaiu)", action, &keys, 6u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!held) return fail("the shortcut daemon refused the key");
  gchar* printed = g_variant_print(held, FALSE);
  const std::string given = printed;
  g_free(printed);
  g_variant_unref(held);
  if (given == "(@ai [],)") return fail("the key went to nobody");
  return {};
}

class KwinShortcuts : public KwinPlatform {
 protected:
  void SetUp() override {
    KwinPlatform::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(plan_.hotkeys, Hotkeys::Portal);
    GMainContext* context = g_main_context_new();
    loop_ = std::make_unique<MainLoop>(context);
    g_main_context_unref(context);
    main_ = std::make_unique<fw::MainThread>(*loop_);
    auto service = portal::PortalGlobalShortcuts::open();
    ASSERT_TRUE(service) << service.error().message;
    service_ = std::move(*service);
    auto keyboard = test::KwinKeyboard::start();
    ASSERT_TRUE(keyboard) << keyboard.error().message;
    keyboard_ = std::move(*keyboard);
  }
  void TearDown() override {
    keyboard_.reset();
    service_.reset();
  }
  fw::ShortcutHandler recorder() {
    // The reports come on the service's own thread; the test reads them on
    // its loop's.
    return [this](std::string_view text, fw::ShortcutState state) {
      main_->post([this, text = std::string(text), pressed = state == fw::ShortcutState::Pressed] {
        seen_.push_back({text, pressed});
      });
    };
  }
  void keys(std::initializer_list<const char*> commands) {
    for (const char* command : commands) {
      auto sent = keyboard_->send(command);
      ASSERT_TRUE(sent) << command << ": " << sent.error().message;
    }
  }
  bool wait_seen(std::size_t count) {
    return run_until(*loop_, [&] { return seen_.size() >= count; });
  }

  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<fw::MainThread> main_;
  std::unique_ptr<portal::PortalGlobalShortcuts> service_;
  std::unique_ptr<test::KwinKeyboard> keyboard_;
  std::vector<Seen> seen_;
};

TEST_F(KwinShortcuts, AHeldShortcutIsPressedThenReleasedAndARecordingsSetLeavesItAlone) {
  ASSERT_OK(service_->register_shortcut("ctrl+alt+k", recorder()));
  EXPECT_TRUE(service_->is_registered("alt+ctrl+k"));
  keys({"down ctrl", "down alt", "down k"});
  ASSERT_TRUE(wait_seen(1)) << "no press of ctrl+alt+k";
  EXPECT_TRUE(service_->any_pressed());
  // A recording starts while the trigger is held: its cancel key comes
  // through a session of its own, opened without ending the held one. The
  // desktop ends a held shortcut when another key goes down, so the
  // trigger's release comes first, before the cancel key's press.
  ASSERT_OK(service_->register_transient("ctrl+alt+j", recorder()));
  keys({"tap j"});
  ASSERT_TRUE(wait_seen(4)) << "the recording's shortcut did not fire";
  keys({"up k", "up alt", "up ctrl"});
  const std::vector<Seen> expected = {{"control+alt+KeyK", true},
                                      {"control+alt+KeyK", false},
                                      {"control+alt+KeyJ", true},
                                      {"control+alt+KeyJ", false}};
  EXPECT_EQ(seen_, expected);
  EXPECT_FALSE(service_->any_pressed());

  // The recording ends: its key is free again, the lasting one still fires.
  ASSERT_OK(service_->unregister("ctrl+alt+j"));
  EXPECT_FALSE(service_->is_registered("ctrl+alt+j"));
  keys({"down ctrl", "down alt", "tap j", "tap k", "up alt", "up ctrl"});
  ASSERT_TRUE(wait_seen(6));
  EXPECT_EQ(seen_[4], (Seen{"control+alt+KeyK", true}));
  EXPECT_EQ(seen_[5], (Seen{"control+alt+KeyK", false}));
  EXPECT_EQ(seen_.size(), 6u) << "ctrl+alt+j still fired after the recording's set was closed";
}

TEST_F(KwinShortcuts, AShortcutIsFiledUnderTheSameSessionAcrossStartsAndStillFires) {
  ASSERT_OK(service_->register_shortcut("ctrl+alt+m", recorder()));
  // A second start of the program: the service goes, a new one asks for the
  // same key under the same session token.
  service_.reset();
  auto again = portal::PortalGlobalShortcuts::open();
  ASSERT_TRUE(again) << again.error().message;
  service_ = std::move(*again);
  ASSERT_OK(service_->register_shortcut("ctrl+alt+m", recorder()));
  EXPECT_EQ(service_->bound_trigger("ctrl+alt+m"), std::nullopt);
  keys({"down ctrl", "down alt", "tap m", "up alt", "up ctrl"});
  ASSERT_TRUE(wait_seen(2)) << "the key registered again at the second start never fired";
  EXPECT_EQ(seen_[0], (Seen{"control+alt+KeyM", true}));
  EXPECT_EQ(seen_[1], (Seen{"control+alt+KeyM", false}));
}

TEST_F(KwinShortcuts, AKeyAnotherProgramHoldsIsRefusedNotLeftDead) {
  ASSERT_OK(give_in_shortcut_daemon("other_program", "its_action", kCtrl | kAlt | 'L'));

  auto refused = service_->register_shortcut("ctrl+alt+l", recorder());
  ASSERT_FALSE(refused) << "a key another program holds was reported bound";
  EXPECT_NE(refused.error().message.find("unbound"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(service_->is_registered("ctrl+alt+l"));
  // What was registered before stays live.
  ASSERT_OK(service_->register_shortcut("ctrl+alt+n", recorder()));
  ASSERT_FALSE(service_->register_shortcut("ctrl+alt+l", recorder()));
  keys({"down ctrl", "down alt", "tap n", "up alt", "up ctrl"});
  ASSERT_TRUE(wait_seen(2)) << "a refusal took the set's other key off";
  EXPECT_EQ(seen_[0], (Seen{"control+alt+KeyN", true}));
}

// The desktop's reports reach the handler while the main thread is busy (a
// dictation's start on a slow machine): here the test's loop, the main
// thread of this service, is not run at all while it waits.
TEST_F(KwinShortcuts, ReportsReachTheHandlerWithoutTheMainThread) {
  std::promise<void> pressed;
  auto got = pressed.get_future();
  std::once_flag once;
  ASSERT_OK(service_->register_shortcut("ctrl+alt+b", [&](std::string_view, fw::ShortcutState state) {
    if (state == fw::ShortcutState::Pressed) std::call_once(once, [&] { pressed.set_value(); });
  }));
  keys({"down ctrl", "down alt", "tap b", "up alt", "up ctrl"});
  EXPECT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the press waited for the main thread";
}

// The shortcut settings' view of what the desktop made of the bindings at
// start-up: a key another program holds is an error there (and stays dead),
// a key the user gave Parlavo's action in the desktop's own settings is
// shown as the trigger, and it is that key that fires.
TEST_F(KwinShortcuts, TheSettingsShowARefusalAtStartAndTheTriggerTheDesktopBoundInstead) {
  ASSERT_OK(give_in_shortcut_daemon("other_program", "its_other_action", kCtrl | kAlt | 'U'));
  ASSERT_OK(give_in_shortcut_daemon("parlavo_shortcuts", "control+alt+KeyP", kCtrl | kAlt | 'O'));
  settings::testing::TempDir temp;
  auto store = std::make_shared<settings::SettingsStore>(
      settings::SettingsStoreConfig{temp.path() / "data", {}, make_system_clock(), std::chrono::milliseconds(100)});
  ASSERT_TRUE(store->update_settings([](settings::AppSettings& s) {
    s.keyboard_implementation = settings::KeyboardImplementation::Framework;
    s.post_process_enabled = false;
    s.bindings["transcribe"].current_binding = "ctrl+alt+u";
    s.bindings["replay_last"].current_binding = "ctrl+alt+p";
  }));
  shortcuts::RegistryDeps deps;
  deps.store = store;
  deps.framework = std::shared_ptr<fw::GlobalShortcuts>(std::move(service_));
  deps.handler = [this](std::string_view id, std::string_view, bool pressed) {
    main_->post([this, id = std::string(id), pressed] { seen_.push_back({id, pressed}); });
  };
  deps.mechanism = shortcuts::HotkeyMechanism::DesktopPortal;
  shortcuts::ShortcutRegistry registry(std::move(deps));
  ASSERT_OK(registry.init_shortcuts());

  auto status = registry.shortcut_status();
  EXPECT_EQ(status.mechanism, shortcuts::HotkeyMechanism::DesktopPortal);
  ASSERT_TRUE(status.bindings.contains("transcribe")) << "the refused binding is not in the settings' view";
  ASSERT_TRUE(status.bindings.at("transcribe").error);
  EXPECT_NE(status.bindings.at("transcribe").error->find("unbound"), std::string::npos)
      << *status.bindings.at("transcribe").error;
  ASSERT_TRUE(status.bindings.contains("replay_last"));
  EXPECT_EQ(status.bindings.at("replay_last").bound_trigger, std::optional<std::string>("Ctrl+Alt+O"));
  EXPECT_EQ(status.bindings.at("replay_last").error, std::nullopt);

  // The refused key does nothing; the key the desktop bound fires.
  keys({"down ctrl", "down alt", "tap u", "tap p", "tap o", "up alt", "up ctrl"});
  ASSERT_TRUE(wait_seen(2)) << "the trigger the desktop bound did not fire";
  EXPECT_EQ(seen_, (std::vector<Seen>{{"replay_last", true}, {"replay_last", false}}));

  // A free key chosen in the settings takes the refusal away, and fires.
  auto changed = registry.set_binding("transcribe", "ctrl+alt+y", true);
  ASSERT_TRUE(changed && changed->success) << (changed ? changed->error.value_or("") : changed.error().message);
  status = registry.shortcut_status();
  EXPECT_FALSE(status.bindings.contains("transcribe") && status.bindings.at("transcribe").error);
  keys({"down ctrl", "down alt", "tap y", "up alt", "up ctrl"});
  ASSERT_TRUE(wait_seen(4)) << "the binding changed to a free key did not fire";
  EXPECT_EQ(seen_[2], (Seen{"transcribe", true}));
  // The desktop's remembered key for the action goes back for later runs.
  ASSERT_OK(give_in_shortcut_daemon("parlavo_shortcuts", "control+alt+KeyP", kCtrl | kAlt | 'P'));
}

// Esc, which closes a shell surface before a paste goes back to the window
// the dictation started in, goes out on the portal's keyboard: the desktop
// takes it as a key the user pressed, so a shortcut on it fires.
TEST_F(KwinShortcuts, EscGoesOutOnThePortalsKeyboardAsAPressedKey) {
  auto desktop = WaylandDesktop::open(plan_);
  ASSERT_TRUE(desktop) << desktop.error().message;
  ASSERT_TRUE((*desktop)->remote) << "no RemoteDesktop keyboard";
  ASSERT_OK(service_->register_transient("Escape", recorder()));
  const auto escape = (*desktop)->escape();
  ASSERT_OK(escape());
  ASSERT_TRUE(wait_seen(2)) << "the desktop saw no Esc";
  EXPECT_EQ(seen_, (std::vector<Seen>{{"Escape", true}, {"Escape", false}}));
}

TEST_F(KwinShortcuts, AKeyTheDesktopCannotNameIsRefusedWithAReason) {
  auto refused = service_->register_shortcut("ctrl+NumpadEnter", recorder());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("no name"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(service_->is_registered("ctrl+NumpadEnter"));
}

// The session's accessibility switch as the accessibility bus's launcher
// keeps it; nothing when it does not answer.
std::optional<bool> accessibility_switch(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool on = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

// Qt programs and Firefox on Wayland put their fields on the accessibility
// bus only when the switch is on as they start: the desktop turns it on.
TEST_F(KwinPlatform, OpeningTheDesktopTurnsTheSessionsAccessibilityOn) {
  auto bus = test::kwin_bus();
  ASSERT_TRUE(bus);
  GVariant* off = g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(FALSE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_TRUE(off) << "the switch could not be turned off";
  g_variant_unref(off);
  ASSERT_EQ(accessibility_switch(bus.get()), std::optional<bool>(false));
  auto desktop = WaylandDesktop::open(plan_);
  ASSERT_TRUE(desktop) << desktop.error().message;
  EXPECT_EQ(accessibility_switch(bus.get()), std::optional<bool>(true));
}

class KwinDesktop : public KwinPlatform {
 protected:
  void SetUp() override {
    KwinPlatform::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto desktop = WaylandDesktop::open(plan_);
    ASSERT_TRUE(desktop) << desktop.error().message;
    desktop_ = std::move(*desktop);
    ASSERT_TRUE(desktop_->clipboard) << "no data-control clipboard";
    ASSERT_TRUE(desktop_->remote) << "no RemoteDesktop keyboard";
  }
  std::shared_ptr<WaylandDesktop> desktop_;
};

TEST_F(KwinDesktop, TheClipboardIsReadAndWrittenAsAnotherProgramSeesIt) {
  // Another program's view: a connection of its own.
  auto other_display = wayland::WaylandDisplay::connect();
  ASSERT_TRUE(other_display);
  std::shared_ptr<wayland::WaylandDisplay> shared_display = std::move(*other_display);
  auto other = wayland::DataControlClipboard::open(shared_display);
  ASSERT_TRUE(other) << other.error().message;
  ASSERT_TRUE(shared_display->start());
  auto port = desktop_->clipboard_port();

  const auto before = (*other)->change_count();
  ASSERT_OK(port->write_text(kDictated));
  // The other program learns of the new selection by its own event.
  ASSERT_TRUE(wait_for([&] { return (*other)->change_count() > before; })) << "no selection event";
  auto text = (*other)->read_text();
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, std::optional<std::string>(kDictated));
  const auto requests = port->requests();
  ASSERT_TRUE(requests.has_value());
  EXPECT_TRUE(std::any_of(requests->begin(), requests->end(), [](const auto& r) { return r.text; }));

  // An image goes back under each type it was offered in, byte for byte,
  // and is not taken for text.
  const ClipboardImage image{{{"image/bmp", {'B', 'M', 1, 2, 3}}, {"image/png", {0x89, 'P', 'N', 'G', 0}}}};
  const auto seen = desktop_->clipboard->change_count();
  ASSERT_OK((*other)->write_image_forms(image));
  ASSERT_TRUE(wait_for([&] { return desktop_->clipboard->change_count() > seen; })) << "no selection event";
  auto read = port->read_image();
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, image);
  auto as_text = port->read_text();
  ASSERT_TRUE(as_text);
  EXPECT_EQ(*as_text, std::nullopt);

  const auto full = (*other)->change_count();
  ASSERT_OK(port->clear());
  ASSERT_TRUE(wait_for([&] { return (*other)->change_count() > full; })) << "no selection event";
  auto empty = (*other)->read_text();
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, std::nullopt);
}

TEST_F(KwinDesktop, APasteAndTypedTextArriveByteExactInNativeFieldsOfEachToolkit) {
  check_paste_and_typing(*desktop_, TestDesktop::kwin);
  if (HasFatalFailure()) return;
  EXPECT_EQ(desktop_->remote->sessions_started(), 1) << "the session is kept, not opened per paste";
}

TEST_F(KwinDesktop, TheFirstKeyOfANewSessionArrives) {
  auto app = FieldApp::start({.kind = FieldKind::entry, .desktop = TestDesktop::kwin});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_EQ(desktop_->remote->sessions_started(), 0);
  auto keys = key_factory(desktop_)();
  ASSERT_TRUE(keys);
  ASSERT_OK((*keys)->type_text("q"));
  EXPECT_EQ(desktop_->remote->sessions_started(), 1);
  auto typed = (*app)->wait_for_text("q");
  EXPECT_TRUE(typed) << typed.error().message;
}

}  // namespace
}  // namespace parlavo::platform
