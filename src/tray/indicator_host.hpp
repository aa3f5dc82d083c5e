#pragma once
// The tray icon on the framework's AppIndicator tray. A picture is checked
// to be a readable PNG before it is handed on, because the indicator takes
// any path and shows nothing for a bad one.

#include <memory>

#include "framework/desktop/tray.hpp"
#include "tray/services.hpp"

namespace parlavo::tray {

class IndicatorIconHost final : public TrayIconHost {
 public:
  explicit IndicatorIconHost(std::shared_ptr<fw::AppIndicatorTray> tray) : tray_(std::move(tray)) {}

  Status set_icon(const std::filesystem::path& picture) override;
  Status set_menu(std::vector<fw::MenuItem> items) override { return tray_->set_menu(std::move(items)); }
  Status set_tooltip(std::string text) override { return tray_->set_tooltip(std::move(text)); }
  Status set_visible(bool visible) override { return tray_->set_visible(visible); }

 private:
  std::shared_ptr<fw::AppIndicatorTray> tray_;
};

}  // namespace parlavo::tray
