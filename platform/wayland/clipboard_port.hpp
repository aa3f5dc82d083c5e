#pragma once
// Delivery's clipboard over the data-control clipboard; its selection
// counter is the sequence number, moved before a write returns.

#include <memory>

#include "platform/api/clipboard.hpp"
#include "platform/api/timer.hpp"
#include "platform/wayland/data_control_clipboard.hpp"

namespace parlavo::platform::wayland {

// A Wayland target reads the content once per paste through the compositor
// (Konsole one read, Chromium two a few milliseconds apart), all within
// about 50 ms of the keystroke on KWin, and never again later, where an X11
// target asks again before it inserts: the restore waits for half a second
// of quiet after the last read, ten times the latest one seen, not X11's
// three seconds (docs/performance.md).
inline constexpr platform::Millis kDataControlRequestQuiet{500};

class DataControlClipboardPort final : public platform::ClipboardPort {
 public:
  explicit DataControlClipboardPort(std::shared_ptr<DataControlClipboard> clipboard)
      : clipboard_(std::move(clipboard)) {}

  Result<std::optional<std::string>> read_text() override { return clipboard_->read_text(); }
  Result<std::optional<platform::ClipboardImage>> read_image() override { return clipboard_->read_image_forms(); }
  Status write_text(const std::string& text) override { return clipboard_->write_text(text); }
  Status write_image(const platform::ClipboardImage& image) override { return clipboard_->write_image_forms(image); }
  Status clear() override { return clipboard_->clear(); }
  std::uint32_t sequence_number() override { return static_cast<std::uint32_t>(clipboard_->change_count()); }
  std::optional<platform::Instant> changed_at() override { return clipboard_->changed_at(); }
  std::optional<std::vector<platform::ClipboardRequest>> requests() override { return clipboard_->requests(); }
  std::optional<platform::Millis> request_quiet() const override { return kDataControlRequestQuiet; }

 private:
  std::shared_ptr<DataControlClipboard> clipboard_;
};

}  // namespace parlavo::platform::wayland
