#pragma once
// Small X clients that use the clipboard the way troublesome programs do:
// a target that reads the dictation late and then asks for the clipboard
// again before it inserts (a busy browser page), and owners whose content
// cannot be read (one that never answers, one that lists no forms, as a
// bridge from another display server with nothing to bridge). Each runs on
// a connection and a thread of its own.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlavo::test {

// Asks for the clipboard in `target` and waits (bounded) for the answer;
// the text it got, nothing when the owner refused or never answered.
inline std::optional<std::string> convert_clipboard(Display* display, Window window, const char* target) {
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom property = XInternAtom(display, "STAND_IN", False);
  XConvertSelection(display, clipboard, XInternAtom(display, target, False), property, window, CurrentTime);
  XFlush(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  XEvent event;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    if (event.xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                       &remaining, &data);
    std::string out;
    if (data && format == 8) out.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return out;
  }
  return std::nullopt;
}

// A paste target slow to take the paste: it holds the keyboard focus (the
// paste keystroke comes to it, and no other program takes the paste), and
// once started it waits `late`, reads the text, asks for the list of forms
// a few times, then reads the text again, which is what it inserts.
class LateReader {
 public:
  LateReader() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect, &attributes);
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do {
      XWindowEvent(display_, window_, StructureNotifyMask, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    focused_ = focus == window_;
  }
  ~LateReader() {
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool focused() const { return focused_; }

  void start(std::chrono::milliseconds late) {
    thread_ = std::thread([this, late] {
      std::this_thread::sleep_for(late);
      texts_.push_back(convert_clipboard(display_, window_, "UTF8_STRING"));
      for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        (void)convert_clipboard(display_, window_, "TARGETS");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      texts_.push_back(convert_clipboard(display_, window_, "UTF8_STRING"));
    });
  }
  // The two texts it read, once it has read both.
  std::vector<std::optional<std::string>> texts() {
    if (thread_.joinable()) thread_.join();
    return texts_;
  }

 private:
  Display* display_;
  Window window_ = 0;
  bool focused_ = false;
  std::vector<std::optional<std::string>> texts_;
  std::thread thread_;
};

// Owns the clipboard and either never answers a request or refuses every
// one (no TARGETS either), until another client takes the clipboard.
class BadOwner {
 public:
  enum class Kind { NeverAnswers, ShowsNoForms };

  explicit BadOwner(Kind kind) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    XSetSelectionOwner(display_, clipboard, window_, CurrentTime);
    owns_ = XGetSelectionOwner(display_, clipboard) == window_;
    thread_ = std::thread([this, kind] {
      while (!stop_) {
        XEvent event;
        while (next_event(event)) {
          if (event.type != SelectionRequest || kind == Kind::NeverAnswers) continue;
          XEvent reply{};
          reply.xselection.type = SelectionNotify;
          reply.xselection.requestor = event.xselectionrequest.requestor;
          reply.xselection.selection = event.xselectionrequest.selection;
          reply.xselection.target = event.xselectionrequest.target;
          reply.xselection.time = event.xselectionrequest.time;
          reply.xselection.property = None;
          XSendEvent(display_, event.xselectionrequest.requestor, False, NoEventMask, &reply);
          XFlush(display_);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~BadOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool owns() const { return owns_; }

 private:
  bool next_event(XEvent& event) {
    if (XPending(display_) == 0) return false;
    XNextEvent(display_, &event);
    return true;
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  bool owns_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace parlavo::test
