#pragma once
// The host of headless jobs and tests: a plain GLib loop on the default
// context, no display and no windows.

#include <memory>

#include "framework/core/host.hpp"

namespace parlavo::fw {

class HeadlessHost final : public Host {
 public:
  HeadlessHost();
  ~HeadlessHost() override;

  MainLoop& loop() override { return *loop_; }
  void run(std::function<void()> on_started) override;
  void quit() override;
  void set_call_sink(std::function<void(PageCall)>) override {}
  void set_window_event_sink(std::function<void(const WindowEvent&)>) override {}
  void set_page_gone_sink(std::function<void(std::string_view)>) override {}
  // Always an error: a headless run has no display.
  Status create_window(const WindowOptions& options) override;
  std::vector<std::string> window_labels() override { return {}; }
  std::optional<WindowGeometry> window_geometry(std::string_view) override { return std::nullopt; }
  void deliver_event(std::string_view, PageEventDelivery) override {}

 private:
  std::unique_ptr<MainLoop> loop_;
};

}  // namespace parlavo::fw
