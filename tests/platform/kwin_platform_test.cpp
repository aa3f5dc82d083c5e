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
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/portal/portal_shortcuts.hpp"
#include "platform/portal/remote_desktop_keys.hpp"
#include "platform/session.hpp"
#include "platform/wayland_desktop.hpp"
#include "runtime/main_loop.hpp"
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

#define ASSERT_OK(expr)                                            \
  do {                                                             \
    const auto done_ = (expr);                                     \
    ASSERT_TRUE(done_) << #expr << ": " << done_.error().message;  \
  } while (0)

constexpr const char* kDictated = "Grüße, Müller — 10 €";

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

// Waits for a change another thread makes (the display's dispatch thread).
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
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

struct Seen {
  std::string text;
  bool pressed;
  bool operator==(const Seen&) const = default;
};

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
    auto service = portal::PortalGlobalShortcuts::open(*main_);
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
    return [this](std::string_view text, fw::ShortcutState state) {
      seen_.push_back({std::string(text), state == fw::ShortcutState::Pressed});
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
  auto again = portal::PortalGlobalShortcuts::open(*main_);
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
  // Another program's component holds ctrl+alt+l in the desktop's daemon.
  const gchar* action[] = {"other_program", "its_action", "Other", "Its action", nullptr};
  GVariantBuilder key;
  g_variant_builder_init(&key, G_VARIANT_TYPE("ai"));
  g_variant_builder_add(&key, "i", 0x04000000 | 0x08000000 | 'L');
  auto bus = test::kwin_bus();
  GVariant* known = g_dbus_connection_call_sync(bus.get(), "org.kde.kglobalaccel", "/kglobalaccel",
                                                "org.kde.KGlobalAccel", "doRegister", g_variant_new("(^as)", action),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(known, nullptr);
  g_variant_unref(known);
  GVariant* held = g_dbus_connection_call_sync(
      bus.get(), "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
      g_variant_new("(^asaiu)", action, &key, 6u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(held, nullptr);
  gchar* printed = g_variant_print(held, FALSE);
  const std::string given = printed;
  g_free(printed);
  g_variant_unref(held);
  ASSERT_NE(given, "(@ai [],)") << "the other program did not get the key";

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

TEST_F(KwinShortcuts, AKeyTheDesktopCannotNameIsRefusedWithAReason) {
  auto refused = service_->register_shortcut("ctrl+NumpadEnter", recorder());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("no name"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(service_->is_registered("ctrl+NumpadEnter"));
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
  const delivery::ClipboardImage image{{{"image/bmp", {'B', 'M', 1, 2, 3}}, {"image/png", {0x89, 'P', 'N', 'G', 0}}}};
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
  auto factory = desktop_->key_factory();
  ASSERT_TRUE(factory);
  for (auto toolkit : {FieldToolkit::gtk, FieldToolkit::qt}) {
    SCOPED_TRACE(toolkit == FieldToolkit::gtk ? "GTK" : "Qt");
    auto app = FieldApp::start({.kind = FieldKind::entry, .toolkit = toolkit, .desktop = TestDesktop::kwin});
    ASSERT_TRUE(app) << app.error().message;
    auto keys = factory();
    ASSERT_TRUE(keys);
    // The clipboard paste's keystroke, the v found in the user's keymap.
    ASSERT_OK(desktop_->clipboard->write_text(kDictated));
    using delivery::Direction;
    ASSERT_OK((*keys)->key(delivery::NamedKey::Control, Direction::Press));
    ASSERT_OK((*keys)->raw_key(delivery::RawKey::V, Direction::Click));
    ASSERT_OK((*keys)->key(delivery::NamedKey::Control, Direction::Release));
    auto pasted = (*app)->wait_for_text(kDictated);
    EXPECT_TRUE(pasted) << pasted.error().message;
    // Typing: what the layout has is typed, the rest pasted, and then the
    // clipboard the user had (here the text pasted before) is put back once
    // the field has taken the paste.
    ASSERT_OK((*keys)->type_text(" Ab, 1 Grüße"));
    const auto after_paste = desktop_->clipboard->change_count();
    auto typed = (*app)->wait_for_text(std::string(kDictated) + " Ab, 1 Grüße");
    EXPECT_TRUE(typed) << typed.error().message;
    ASSERT_TRUE(wait_for([&] { return desktop_->clipboard->change_count() > after_paste; }, 20s))
        << "the clipboard was not put back after the typed text's paste";
    auto restored = desktop_->clipboard->read_text();
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(*restored, std::optional<std::string>(kDictated));
  }
  EXPECT_EQ(desktop_->remote->sessions_started(), 1) << "the session is kept, not opened per paste";
}

TEST_F(KwinDesktop, TheFirstKeyOfANewSessionArrives) {
  auto app = FieldApp::start({.kind = FieldKind::entry, .desktop = TestDesktop::kwin});
  ASSERT_TRUE(app) << app.error().message;
  ASSERT_EQ(desktop_->remote->sessions_started(), 0);
  auto keys = desktop_->key_factory()();
  ASSERT_TRUE(keys);
  ASSERT_OK((*keys)->type_text("q"));
  EXPECT_EQ(desktop_->remote->sessions_started(), 1);
  auto typed = (*app)->wait_for_text("q");
  EXPECT_TRUE(typed) << typed.error().message;
}

}  // namespace
}  // namespace parlavo::platform
