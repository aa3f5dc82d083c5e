/*
 * Plays a keyboard and a rival application against the global shortcut service on a real X server.
 * The fixture opens a second X connection that injects key events through XTest and competes for
 * key grabs, while the service reports presses and releases to handlers that append to one shared
 * list. Those reports arrive through the fixture's own main loop, so a test sends its keys, calls
 * settle() to drain everything earlier, and only then compares the list.
 */
#include "platform/x11/x11_shortcuts.hpp"

// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/display_support.hpp"
#include "runtime/log.hpp"
#include "runtime/main_loop.hpp"

namespace parlavo::fw {
namespace {

using testing::run_until;

struct Seen {
  std::string text;
  ShortcutState state;
  bool operator==(const Seen&) const = default;
  // gtest finds this by argument lookup and prints entries as "control+Space pressed" in failure
  // messages.
  friend void PrintTo(const Seen& seen, std::ostream* out) {
    *out << seen.text << (seen.state == ShortcutState::Pressed ? " pressed" : " released");
  }
};

class X11ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DISPLAY();
    GMainContext* context = g_main_context_new();
    loop_ = std::make_unique<MainLoop>(context);
    // Drops the creator's reference; from here the context lives as long as the loop holds it.
    g_main_context_unref(context);
    main_ = std::make_unique<MainThread>(*loop_);
    auto service = platform::x11::X11GlobalShortcuts::open(*main_);
    ASSERT_TRUE(service) << service.error().message;
    service_ = std::move(*service);
    other_ = XOpenDisplay(nullptr);  // the keyboard and the other application
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    // The service goes first, while the main thread object and the loop it was opened on still
    // exist.
    service_.reset();
    if (other_) XCloseDisplay(other_);
  }

  ShortcutHandler recorder() {
    // Copies the text, as the view need not outlive the call.
    return [this](std::string_view text, ShortcutState state) { seen_.push_back({std::string(text), state}); };
  }

  // Only queues the event: it may sit in the connection's buffer until a flush or an XSync, which
  // chord() does at its end.
  void key(KeySym sym, bool down) { XTestFakeKeyEvent(other_, XKeysymToKeycode(other_, sym), down ? True : False, 0); }
  // Holds the modifiers and the key, then lets go of the key before the
  // modifiers (as xdotool and most hands do).
  void chord(std::initializer_list<KeySym> mods, KeySym sym) {
    for (const auto m : mods) key(m, true);
    key(sym, true);
    key(sym, false);
    for (const auto m : mods) key(m, false);
    XSync(other_, False);
  }

  // Events arrive in order: once a later shortcut's release is seen, every
  // event of the earlier keys has been delivered.
  void settle() {
    const std::string marker = "alt+F9";
    // The marker is registered afresh on each call and removed again, so a test must not bind
    // alt+F9 itself. The flag is reset too, or the next settle() would return at once.
    ASSERT_TRUE(service_->register_shortcut(marker, [this](std::string_view, ShortcutState s) {
      if (s == ShortcutState::Released) marker_seen_ = true;
    }));
    chord({XK_Alt_L}, XK_F9);
    ASSERT_TRUE(run_until(*loop_, [&] { return marker_seen_; })) << "the marker shortcut never arrived";
    marker_seen_ = false;
    ASSERT_TRUE(service_->unregister(marker));
  }

  // True when the other client can take the grab itself.
  bool other_can_grab(KeySym sym, unsigned mods) {
    const int code = XKeysymToKeycode(other_, sym);
    // XGrabKey has no reply, so a refusal comes back as an X error. The trap collects it; Xlib's
    // default handler would end the process. Ungrabbing after a refusal does no harm, since it
    // releases only this client's own grabs.
    platform::x11::X11ErrorTrap trap(other_);
    XGrabKey(other_, code, mods, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
    const bool granted = trap.take() == 0;
    XUngrabKey(other_, code, mods, DefaultRootWindow(other_));
    return granted;
  }

  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<MainThread> main_;
  std::unique_ptr<platform::x11::X11GlobalShortcuts> service_;
  Display* other_ = nullptr;
  std::vector<Seen> seen_;
  bool marker_seen_ = false;
};

TEST_F(X11ShortcutsTest, ACombinationGivesOnePressAndOneRelease) {
  const struct {
    const char* binding;
    const char* text;
    std::initializer_list<KeySym> mods;
    KeySym key;
    bool numlock;
  } cases[] = {
      {"ctrl+shift+KeyK", "shift+control+KeyK", {XK_Control_L, XK_Shift_L}, XK_k, false},
      {"ctrl+space", "control+Space", {XK_Control_L}, XK_space, false},
      {"ctrl+space", "control+Space", {XK_Control_L}, XK_space, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.binding) + (c.numlock ? " with NumLock on" : ""));
    seen_.clear();
    ASSERT_TRUE(service_->register_shortcut(c.binding, recorder()));
    EXPECT_TRUE(service_->is_registered(c.binding));
    // A tap toggles the lock, and the same tap below turns it off again. A failed ASSERT inside
    // settle() leaves only settle(), so the lock is still restored. The marker shortcut has to
    // work with NumLock on as well.
    if (c.numlock) chord({}, XK_Num_Lock);
    chord(c.mods, c.key);
    settle();
    if (c.numlock) chord({}, XK_Num_Lock);
    EXPECT_EQ(seen_, (std::vector<Seen>{{c.text, ShortcutState::Pressed}, {c.text, ShortcutState::Released}}));
    ASSERT_TRUE(service_->unregister(c.binding));
    EXPECT_FALSE(service_->is_registered(c.binding));
  }
}

// Counts the service's notes of a held key's repeats and wakes the test's loop.
class RepeatSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RepeatSink(GMainContext* context) : context_(context) {}
  // Atomic because the test reads it without holding the sink's mutex.
  std::atomic<int> repeats{0};

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // Tied to the wording of the service's log message: if that changes, the count stays at zero
    // and the test times out.
    if (std::string_view(msg.payload.data(), msg.payload.size()).ends_with("repeats while held")) {
      ++repeats;
      // Logging alone does not wake a sleeping loop, and the waiting condition is checked only
      // when the loop turns.
      g_main_context_wakeup(context_);
    }
  }
  void flush_() override {}

 private:
  GMainContext* context_;
};

TEST_F(X11ShortcutsTest, AKeyHeldThroughItsAutoRepeatStillGivesOnePressAndOneRelease) {
  auto sink = std::make_shared<RepeatSink>(loop_->context());
  log::add_sink(sink);
  log::set_level(spdlog::level::trace);
  unsigned delay = 0, interval = 0;
  XkbGetAutoRepeatRate(other_, XkbUseCoreKbd, &delay, &interval);
  // Repeats start 20 ms after the press and follow every 20 ms, so the third comes after about 60
  // ms. The rate belongs to the whole server, hence the saved values that are put back below.
  XkbSetAutoRepeatRate(other_, XkbUseCoreKbd, 20, 20);

  ASSERT_TRUE(service_->register_shortcut("ctrl+space", recorder()));
  key(XK_Control_L, true);
  key(XK_space, true);
  XSync(other_, False);
  // Kept in a variable rather than asserted here, so that the keys are released and the rate, sink
  // and log level reset even when no repeat came.
  const bool repeated = run_until(*loop_, [&] { return sink->repeats >= 3; });
  key(XK_space, false);
  key(XK_Control_L, false);
  XkbSetAutoRepeatRate(other_, XkbUseCoreKbd, delay, interval);
  XSync(other_, False);
  settle();
  log::remove_sink(sink);
  log::set_level(spdlog::level::info);

  ASSERT_TRUE(repeated) << "the server never repeated the held key";
  EXPECT_EQ(seen_,
            (std::vector<Seen>{{"control+Space", ShortcutState::Pressed}, {"control+Space", ShortcutState::Released}}));
}

TEST_F(X11ShortcutsTest, OtherModifiersDoNotTriggerAndUnregisterGivesTheKeysBack) {
  ASSERT_TRUE(service_->register_shortcut("ctrl+KeyL", recorder()));
  // Shows that the grab really is in place; otherwise the check after unregistering would prove
  // nothing.
  EXPECT_FALSE(other_can_grab(XK_l, ControlMask));
  chord({XK_Control_L, XK_Shift_L}, XK_l);
  chord({}, XK_l);
  // An empty list means something only once the events of both chords have been delivered.
  settle();
  EXPECT_TRUE(seen_.empty());
  ASSERT_TRUE(service_->unregister("ctrl+KeyL"));
  // The service ungrabs on its own connection: wait for the server to have it.
  EXPECT_TRUE(run_until(*loop_, [&] { return other_can_grab(XK_l, ControlMask); }));
}

TEST_F(X11ShortcutsTest, ACombinationHeldByAnotherClientFailsAndLeavesNoVariantGrabbed) {
  // The other application holds only the NumLock variant: the plain and
  // CapsLock variants are granted before the refusal comes back.
  const int code = XKeysymToKeycode(other_, XK_j);
  XGrabKey(other_, code, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(other_), False, GrabModeAsync,
           GrabModeAsync);
  // The rival grab must be at the server before the service asks over its own connection, as
  // requests on two connections have no fixed order.
  XSync(other_, False);

  const auto status = service_->register_shortcut("ctrl+alt+KeyJ", recorder());
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, platform::x11::kShortcutTakenText);
  EXPECT_FALSE(service_->is_registered("ctrl+alt+KeyJ"));
  // Checked without waiting, so the service's rollback has to have reached the server by the time
  // register_shortcut returns its refusal.
  EXPECT_TRUE(other_can_grab(XK_j, ControlMask | Mod1Mask));
  EXPECT_TRUE(other_can_grab(XK_j, ControlMask | Mod1Mask | LockMask));

  XUngrabKey(other_, code, ControlMask | Mod1Mask | Mod2Mask, DefaultRootWindow(other_));
  XSync(other_, False);
  // The failed attempt must leave no record behind that would make this look like a second
  // registration.
  EXPECT_TRUE(service_->register_shortcut("ctrl+alt+KeyJ", recorder()));
}

TEST_F(X11ShortcutsTest, RegisteringTwiceOrUnparsableFails) {
  ASSERT_TRUE(service_->register_shortcut("ctrl+shift+F11", recorder()));
  // Another spelling of the same combination, so duplicates are judged by the parsed shortcut and
  // not by the string.
  EXPECT_FALSE(service_->register_shortcut("shift+ctrl+f11", recorder()));
  EXPECT_FALSE(service_->register_shortcut("ctrl+", recorder()));
  ASSERT_TRUE(service_->unregister_all());
  EXPECT_FALSE(service_->is_registered("ctrl+shift+F11"));
}

}  // namespace
}  // namespace parlavo::fw
