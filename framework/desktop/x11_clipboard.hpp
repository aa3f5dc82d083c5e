#pragma once
// The clipboard over X11 selections. One hidden window on a private
// connection owns CLIPBOARD for the whole process and serves other
// applications' requests for as long as the service lives; text goes out as
// UTF-8 under the usual text targets, images as PNG. Every change of the
// selection's owner (ours or another application's) moves the change counter,
// which is what callers compare to tell whether the clipboard was touched.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/desktop/x11_connection.hpp"
#include "framework/services/interfaces.hpp"

namespace parlavo::fw {

class X11Clipboard : public ClipboardService {
 public:
  static Result<std::unique_ptr<X11Clipboard>> open(const char* display_name = nullptr);
  ~X11Clipboard() override;

  Result<std::optional<std::string>> read_text() override;
  Status write_text(std::string text) override;
  Result<std::optional<RgbaImage>> read_image() override;
  Status write_image(const RgbaImage& image) override;
  Status clear() override;

  // Moves on every change of CLIPBOARD's owner; any thread.
  std::uint64_t change_count() const { return changes_.load(); }

  // How long a read waits for the owner's answer.
  static constexpr std::chrono::milliseconds kReadLimit{2000};

 private:
  struct Atoms;
  struct Content {
    std::optional<std::string> text;
    std::vector<std::uint8_t> png;
  };

  X11Clipboard() = default;
  void setup(Display* display);
  void on_event(Display* display, XEvent& event);
  void serve(Display* display, const XEvent& request);
  Status take_ownership(Display* display, Content content);
  Result<std::optional<std::vector<std::uint8_t>>> fetch(Display* display, unsigned long target);
  unsigned long server_time(Display* display);

  std::unique_ptr<Atoms> atoms_;
  unsigned long window_ = 0;
  int xfixes_event_base_ = 0;
  bool owner_ = false;  // X thread only, like content_ and owned_since_
  unsigned long owned_since_ = 0;
  Content content_;
  std::atomic<std::uint64_t> changes_{0};
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace parlavo::fw
