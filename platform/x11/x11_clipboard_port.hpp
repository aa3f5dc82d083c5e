#pragma once
// Delivery's clipboard over the X11 clipboard service; the
// service's owner-change counter is the sequence number. X11 has no lock on
// the clipboard: a write is settled once the counter has moved. Requestors
// are X clients, told apart by their resource base.

#include <memory>
#include <optional>

#include "platform/api/clipboard.hpp"
#include "platform/api/timer.hpp"
#include "platform/x11/x11_clipboard.hpp"

namespace parlavo::platform::x11 {

// How long a target's requests must have stopped before the restore, where
// the X11 selections are XWayland's on a Wayland desktop (GNOME Shell's):
// every target measured there, Wayland programs through the shell's bridge
// among them, made its last read within 15 ms of the keystroke and none
// read again (docs/performance.md). On an X server of its own the
// restore's 3 s stand: Chromium there asks again before it inserts.
inline constexpr platform::Millis kXWaylandRequestQuiet{500};

class X11ClipboardPort final : public platform::ClipboardPort {
 public:
  explicit X11ClipboardPort(std::shared_ptr<X11Clipboard> clipboard,
                            std::optional<platform::Millis> request_quiet = std::nullopt)
      : clipboard_(std::move(clipboard)), request_quiet_(request_quiet) {}

  Result<std::optional<std::string>> read_text() override { return clipboard_->read_text(); }
  Result<std::optional<platform::ClipboardImage>> read_image() override {
    auto forms = clipboard_->read_image_forms();
    if (!forms) return std::unexpected(forms.error());
    if (!*forms) return std::nullopt;
    platform::ClipboardImage image;
    for (auto& form : **forms) image.forms.push_back({std::move(form.target), std::move(form.bytes)});
    return image;
  }
  Status write_text(const std::string& text) override { return clipboard_->write_text(text); }
  Status write_image(const platform::ClipboardImage& image) override {
    std::vector<ClipboardForm> forms;
    for (const auto& form : image.forms) forms.push_back({form.target, form.bytes});
    return clipboard_->write_image_forms(std::move(forms));
  }
  Status clear() override { return clipboard_->clear(); }
  // The counter wraps at 2^32 like a sequence number; only changes matter.
  std::uint32_t sequence_number() override { return static_cast<std::uint32_t>(clipboard_->change_count()); }
  std::optional<platform::Instant> changed_at() override { return clipboard_->changed_at(); }
  std::optional<std::vector<platform::ClipboardRequest>> requests() override {
    std::vector<platform::ClipboardRequest> out;
    for (auto& request : clipboard_->requests()) {
      out.push_back({request.at, std::move(request.target), request.text, requestor(request.from)});
    }
    return out;
  }
  std::optional<platform::Millis> request_quiet() const override { return request_quiet_; }
  std::optional<platform::Requestor> keyboard_focus() override { return requestor(clipboard_->keyboard_focus()); }

 private:
  static std::optional<platform::Requestor> requestor(const std::optional<X11Clipboard::Client>& client) {
    if (!client) return std::nullopt;
    return platform::Requestor{client->base, client->pid, client->relay};
  }

  std::shared_ptr<X11Clipboard> clipboard_;
  std::optional<platform::Millis> request_quiet_;
};

}  // namespace parlavo::platform::x11
