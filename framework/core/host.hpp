#pragma once
// The seam between the host-independent core and a platform (GTK, headless,
// the test fake).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command/router.hpp"
#include "framework/core/window.hpp"
#include "framework/event/event_hub.hpp"
#include "runtime/error.hpp"
#include "runtime/main_loop.hpp"

namespace parlavo::fw {

class Host {
 public:
  virtual ~Host() = default;

  // The loop of the main thread; the host owns it.
  virtual MainLoop& loop() = 0;
  // Runs the loop on the calling thread until quit(); `on_started` runs on
  // the loop's first turn.
  virtual void run(std::function<void()> on_started) = 0;
  virtual void quit() = 0;

  // Wiring done when the application is built (main thread, before run);
  // the host calls every sink on the main thread:
  virtual void set_call_sink(std::function<void(PageCall)> sink) = 0;
  virtual void set_window_event_sink(std::function<void(const WindowEvent&)> sink) = 0;
  // A window's page reloaded or went away: its event subscriptions end.
  virtual void set_page_gone_sink(std::function<void(std::string_view label)> sink) = 0;
  // A window was shown or hidden (and, hidden, at its creation). A host
  // without windows on screen never calls it.
  virtual void set_window_shown_sink(std::function<void(std::string_view label, bool shown)>) {}

  // Main thread only:
  virtual Status create_window(const WindowOptions& options) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual std::optional<WindowGeometry> window_geometry(std::string_view label) = 0;
  virtual void deliver_event(std::string_view label, PageEventDelivery delivery) = 0;
};

}  // namespace parlavo::fw
