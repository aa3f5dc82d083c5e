#pragma once
// A desktop double for the overlay and notice tests: windows are names, every
// operation is written to a log (with the time of the clock it is given), and
// a test can wait for a log line to appear.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "overlay/desktop.hpp"

namespace parlavo::overlay::testing {

class FakeDesktop final : public Desktop {
 public:
  struct Line {
    std::string text;
    std::chrono::milliseconds at{0};  // on the clock given to set_clock
  };

  // Monitors, pointer and the windows that exist.
  void set_monitors(std::vector<Monitor> monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = std::move(monitors);
  }
  void set_pointer(std::optional<fw::PointPx> pointer) {
    std::lock_guard lock(mutex_);
    pointer_ = pointer;
  }
  void add_window(std::string label) {
    std::lock_guard lock(mutex_);
    windows_.insert(std::move(label));
  }
  // Stamps each log line with this clock's reading.
  void set_clock(std::function<std::chrono::milliseconds()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (auto& line : lines()) out.push_back(line.text);
    return out;
  }
  // Waits (real time, generously) until `count` lines equal `text`; the line
  // of the last one, or none when it never came.
  std::optional<Line> wait_for(const std::string& text, std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    std::optional<Line> found;
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      std::size_t seen = 0;
      for (auto& line : lines_)
        if (line.text == text && ++seen == count) {
          found = line;
          return true;
        }
      return false;
    });
    return found;
  }
  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (auto& line : lines())
      if (line.text == text) ++n;
    return n;
  }

  Status create_window(const fw::WindowOptions& options) override {
    std::string flags;
    const auto flag = [&](bool on, std::string_view name) {
      if (on) flags += (flags.empty() ? "" : ",") + std::string(name);
    };
    flag(!options.visible, "hidden");
    flag(!options.decorations, "frameless");
    flag(options.transparent, "transparent");
    flag(options.always_on_top, "on-top");
    flag(!options.resizable, "fixed");
    flag(!options.focusable, "unfocusable");
    flag(options.skip_taskbar, "no-taskbar");
    add(fmt::format("create {} \"{}\" {} {}x{} {}", options.label, options.title, options.page,
                    options.inner_size.width, options.inner_size.height, flags));
    std::lock_guard lock(mutex_);
    windows_.insert(options.label);
    return {};
  }
  bool window_exists(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }
  Status show_window(std::string_view label) override { return op("show", label); }
  Status hide_window(std::string_view label) override { return op("hide", label); }
  Status set_window_bounds(std::string_view label, fw::RectPx b) override {
    return op(fmt::format("bounds {},{} {}x{}", b.x, b.y, b.width, b.height), label);
  }
  Status raise_window_topmost(std::string_view label) override { return op("topmost", label); }
  Status emit(std::string_view event, fw::RawJson payload) override {
    add(fmt::format("emit {} {}", event, payload.text));
    return {};
  }
  Status emit_to(std::string_view label, std::string_view event, fw::RawJson payload) override {
    add(fmt::format("emit_to {} {} {}", label, event, payload.text));
    return {};
  }
  std::vector<Monitor> monitors() override {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  std::optional<fw::PointPx> pointer_position(std::string_view, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    return pointer_;
  }

 private:
  Status op(std::string what, std::string_view label) {
    if (!window_exists(label)) return fail(fmt::format("no window {}", label));
    add(fmt::format("{} {}", what, label));
    return {};
  }
  void add(std::string text) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back({std::move(text), clock_ ? clock_() : std::chrono::milliseconds(0)});
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Monitor> monitors_;
  std::optional<fw::PointPx> pointer_;
  std::set<std::string> windows_;
  std::function<std::chrono::milliseconds()> clock_;
  std::vector<Line> lines_;
};

// One full-HD monitor at the origin without panels.
inline Monitor full_hd(double scale = 1, std::string name = "screen") {
  const int w = 1920, h = 1080;
  return Monitor{std::move(name), {0, 0, w, h}, {0, 0, w, h}, scale, true};
}

}  // namespace parlavo::overlay::testing
