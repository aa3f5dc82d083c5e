#pragma once
// What the platform tests on the Wayland test desktops share: waiting for a
// change another thread or process makes, and the paste and typing check
// into a native field of each toolkit.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/wayland_desktop.hpp"
#include "tests/support/wayland_keys.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::platform {

#define ASSERT_OK(expr)                                            \
  do {                                                             \
    const auto done_ = (expr);                                     \
    ASSERT_TRUE(done_) << #expr << ": " << done_.error().message;  \
  } while (0)

inline constexpr const char* kDictated = "Grüße, Müller — 10 €";

// Waits for a change another thread makes (the display's dispatch thread),
// or another process.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// In a native field of each toolkit on `desktop`: the clipboard paste's
// keystroke (the v found in the user's keymap) pastes kDictated; typing
// types what the layout has and pastes the rest, and then the clipboard the
// user had (the text pasted before) is put back once the field has taken
// the paste.
inline void check_paste_and_typing(WaylandDesktop& wayland, test::TestDesktop desktop) {
  auto factory = key_factory(wayland);
  ASSERT_TRUE(factory);
  for (auto toolkit : {test::FieldToolkit::gtk, test::FieldToolkit::qt}) {
    SCOPED_TRACE(toolkit == test::FieldToolkit::gtk ? "GTK" : "Qt");
    auto app = test::FieldApp::start({.kind = test::FieldKind::entry, .toolkit = toolkit, .desktop = desktop});
    ASSERT_TRUE(app) << app.error().message;
    auto keys = factory();
    ASSERT_TRUE(keys);
    ASSERT_OK(wayland.clipboard->write_text(kDictated));
    
    ASSERT_OK((*keys)->key(NamedKey::Control, Direction::Press));
    ASSERT_OK((*keys)->raw_key(RawKey::V, Direction::Click));
    ASSERT_OK((*keys)->key(NamedKey::Control, Direction::Release));
    auto pasted = (*app)->wait_for_text(kDictated);
    EXPECT_TRUE(pasted) << pasted.error().message;
    ASSERT_OK((*keys)->type_text(" Ab, 1 Grüße"));
    const auto after_paste = wayland.clipboard->change_count();
    auto typed = (*app)->wait_for_text(std::string(kDictated) + " Ab, 1 Grüße");
    EXPECT_TRUE(typed) << typed.error().message;
    ASSERT_TRUE(wait_for([&] { return wayland.clipboard->change_count() > after_paste; },
                         std::chrono::milliseconds(20000)))
        << "the clipboard was not put back after the typed text's paste";
    auto restored = wayland.clipboard->read_text();
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(*restored, std::optional<std::string>(kDictated));
  }
}

// The seat's idle time from a connection of its own: past the timeout once
// the compositor has had no input for that long, and within it again once
// `input` has made some.
inline void check_idle_time(const std::function<Status()>& input) {
  constexpr std::chrono::milliseconds kTimeout{300};
  constexpr std::uint64_t kTimeoutMs = 300;
  auto connected = wayland::WaylandDisplay::connect();
  ASSERT_TRUE(connected) << connected.error().message;
  std::shared_ptr<wayland::WaylandDisplay> display = std::move(*connected);
  auto idle = wayland::SeatIdleTime::open(display, kTimeout);
  ASSERT_TRUE(idle) << idle.error().message;
  ASSERT_OK(display->start());
  const auto idle_ms = [&] { return (*idle)->idle_ms().value_or(0); };
  ASSERT_TRUE(wait_for([&] { return idle_ms() > kTimeoutMs; })) << "the compositor never said the seat is idle";
  ASSERT_OK(input());
  ASSERT_TRUE(wait_for([&] { return idle_ms() <= kTimeoutMs; })) << "the input did not end the idle spell";
  // And the timeout runs again from that input.
  EXPECT_TRUE(wait_for([&] { return idle_ms() > kTimeoutMs; })) << "no idle spell after the input";
}

}  // namespace parlavo::platform
