#pragma once
// The clipboard over X11 selections. One hidden window on a private
// connection owns CLIPBOARD for the whole process and serves other
// applications' requests for as long as the service lives; text goes out as
// UTF-8 under the usual text targets, images as PNG or, when put back as they
// were read, under each image target their owner offered. A reply counts as
// text only when its type is a text type: some owners answer every target
// with the same bytes. Every change of the
// selection's owner (ours or another application's) moves the change counter,
// which is what callers compare to tell whether the clipboard was touched.
// Each request another client makes for what this service owns is noted with
// its time and, where the X-Resource extension tells, the client and process
// that made it, so callers can tell when the paste's target has taken it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/services/interfaces.hpp"
#include "platform/x11/x11_connection.hpp"

namespace parlavo::platform::x11 {

// One form of the clipboard's content: the target's name and its bytes.
struct ClipboardForm {
  std::string target;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ClipboardForm&) const = default;
};

class X11Clipboard : public fw::ClipboardService {
 public:
  static Result<std::unique_ptr<X11Clipboard>> open(const char* display_name = nullptr);
  ~X11Clipboard() override;

  Result<std::optional<std::string>> read_text() override;
  Status write_text(std::string text) override;
  Result<std::optional<fw::RgbaImage>> read_image() override;
  Status write_image(const fw::RgbaImage& image) override;
  Status clear() override;

  // The image on the clipboard in every image form (`image/...` target) its
  // owner offers, each as the owner answered it; nothing when it offers none.
  // Fails when the owner does not answer, or lists no forms at all.
  Result<std::optional<std::vector<ClipboardForm>>> read_image_forms();
  // Owns the clipboard with these forms, served under their own targets.
  Status write_image_forms(std::vector<ClipboardForm> forms);

  // Moves on every change of CLIPBOARD's owner; any thread.
  std::uint64_t change_count() const { return changes_.load(); }
  // When the counter last moved; nothing before the first change.
  std::optional<std::chrono::steady_clock::time_point> changed_at() const {
    const auto at = changed_at_.load();
    if (at == 0) return std::nullopt;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(at));
  }
  // A client of the X server: its resource base (the same for all its
  // windows) and its process, where the server knows it; `relay` marks the
  // window manager's client, which asks on behalf of programs that are not
  // X clients (a compositor's Wayland programs on XWayland).
  struct Client {
    unsigned long base = 0;
    std::optional<pid_t> pid;
    bool relay = false;
  };
  // One request of another client for the content this service owns the
  // clipboard with: when it was served, the target asked for, whether that
  // was one of the text targets, and the client that asked (nothing when
  // the server has no X-Resource extension).
  struct Request {
    std::chrono::steady_clock::time_point at;
    std::string target;
    bool text = false;
    std::optional<Client> from;
  };
  // The requests served since the last write, oldest first (the newest
  // kRequestsKept of them); any thread.
  std::vector<Request> requests() const;
  static constexpr std::size_t kRequestsKept = 4096;
  // The client whose window holds the keyboard focus now; nothing when no
  // window does or the server cannot tell.
  std::optional<Client> keyboard_focus();

  // How long a read waits for the owner's answer.
  static constexpr std::chrono::milliseconds kReadLimit{2000};

 private:
  struct Atoms;
  struct ImageForm {
    unsigned long target;
    std::vector<std::uint8_t> bytes;
  };
  struct Content {
    std::optional<std::string> text;
    std::vector<ImageForm> images;
  };
  struct Reply {
    unsigned long type;
    std::vector<std::uint8_t> bytes;
  };

  X11Clipboard() = default;
  void setup(Display* display);
  void on_event(Display* display, XEvent& event);
  void serve(Display* display, const XEvent& request);
  void note_request(Display* display, const XEvent& request, bool text);
  std::optional<Client> client_of(Display* display, unsigned long window);
  Status take_ownership(Display* display, Content content);
  // The owner's answer for `target`; nothing when it does not offer it.
  Result<std::optional<Reply>> fetch(Display* display, unsigned long target);
  Result<std::optional<std::vector<ClipboardForm>>> fetch_image_forms(Display* display);
  bool is_text_type(unsigned long type) const;
  unsigned long server_time(Display* display);

  std::unique_ptr<Atoms> atoms_;
  unsigned long window_ = 0;
  int xfixes_event_base_ = 0;
  bool xres_ = false;  // the server tells the clients behind windows
  bool owner_ = false;  // X thread only, like content_ and owned_since_
  unsigned long owned_since_ = 0;
  Content content_;
  std::atomic<std::uint64_t> changes_{0};
  std::atomic<std::chrono::steady_clock::rep> changed_at_{0};
  mutable std::mutex requests_mutex_;
  std::vector<Request> requests_;  // under requests_mutex_
  std::unique_ptr<X11Connection> connection_;
};

}  // namespace parlavo::platform::x11
