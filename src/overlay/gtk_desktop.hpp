#pragma once
// The desktop of the overlay and the notice card on the framework's GTK
// host: its windows, the application's events, the display's monitors and
// the pointer.

#include <memory>

#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "overlay/desktop.hpp"

namespace parlavo::overlay {

class GtkDesktop final : public Desktop {
 public:
  // `app` runs on `host`; both outlive this object.
  GtkDesktop(fw::App& app, fw::GtkHost& host) : app_(app), host_(host) {}

  Status create_window(const fw::WindowOptions& options) override;
  bool window_exists(std::string_view label) override { return host_.exists(label); }
  Status show_window(std::string_view label) override { return host_.show(label); }
  Status hide_window(std::string_view label) override { return host_.hide(label); }
  Status set_window_bounds(std::string_view label, fw::RectPx bounds) override {
    return host_.set_bounds_px(label, bounds);
  }
  Status raise_window_topmost(std::string_view label) override { return host_.show_topmost_no_activate(label); }
  Status emit(std::string_view event, fw::RawJson payload) override {
    return app_.events().emit(event, std::move(payload));
  }
  Status emit_to(std::string_view label, std::string_view event, fw::RawJson payload) override {
    return app_.events().emit_to(label, event, std::move(payload));
  }
  std::vector<Monitor> monitors() override;
  // No input-simulation state holds the pointer on this platform: it is
  // read on the event loop, waiting at most `limit`.
  std::optional<fw::PointPx> pointer_position(std::string_view holder, std::chrono::milliseconds limit) override;
  // `under` runs on the event loop with the read.
  std::optional<fw::PointPx> pointer_position_under(const PointerReadUnder& under,
                                                    std::chrono::milliseconds limit) override;

 private:
  fw::App& app_;
  fw::GtkHost& host_;
};

}  // namespace parlavo::overlay
