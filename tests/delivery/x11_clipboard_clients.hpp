#pragma once
// Small X clients that use the clipboard the way troublesome programs do:
// a target that reads the dictation late and then asks for the clipboard
// again before it inserts (a busy browser page) or reads beside the target
// at set times, a clipboard manager that polls the clipboard's forms, owners
// whose content cannot be read (one that
// never answers, one that lists no forms, as a bridge from another display
// server with nothing to bridge), and a clipboard manager that takes every
// copy over with its own, trimmed, copy. Each runs on a connection and a
// thread of its own.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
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

// The answer to a request for the clipboard: a refusal until the owner
// names the property it wrote.
inline XEvent selection_reply(const XSelectionRequestEvent& request) {
  XEvent reply{};
  reply.xselection = {SelectionNotify, 0,          False, nullptr, request.requestor, request.selection,
                      request.target,  None, request.time};
  return reply;
}

// A paste target slow to take the paste: it holds the keyboard focus (the
// paste keystroke comes to it, and no other program takes the paste), and
// once started it waits `late`, reads the text, asks for the list of forms
// a few times, then reads the text again, which is what it inserts. Without
// the focus it reads beside the target at set times instead (a browser's
// own processes reading the dictation at once and again later).
class LateReader {
 public:
  explicit LateReader(bool take_focus = true) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    if (!take_focus) {
      window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
      return;
    }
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
  bool ready() const { return display_ != nullptr; }

  // Reads the text at each of the times after `from`.
  void read_at(std::chrono::steady_clock::time_point from, std::vector<std::chrono::milliseconds> at) {
    thread_ = std::thread([this, from, at = std::move(at)] {
      for (const auto offset : at) {
        std::this_thread::sleep_until(from + offset);
        texts_.push_back(convert_clipboard(display_, window_, "UTF8_STRING"));
      }
    });
  }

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
  // The texts it read, once it has read them all.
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

// A clipboard manager that polls: it asks for the clipboard's list of forms
// every `every` (as managers that watch no owner change do, parcellite's
// default every half second) and reads the text whenever it finds one, on a
// connection of its own, until it is destroyed.
class PollingReader {
 public:
  explicit PollingReader(std::chrono::milliseconds every) : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    thread_ = std::thread([this, every] {
      while (!stop_) {
        if (convert_clipboard(display_, window_, "TARGETS")) (void)convert_clipboard(display_, window_, "UTF8_STRING");
        ++polls_;
        std::this_thread::sleep_for(every);
      }
    });
  }
  ~PollingReader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }
  int polls() const { return polls_; }

 private:
  Display* display_;
  Window window_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> polls_{0};
  std::thread thread_;
};

// A clipboard manager: `after` each copy another program makes, it reads the
// text and takes the clipboard over with its own copy of it, trimmed of
// surrounding white space when `trim` is set (an option some managers
// offer), as it stands otherwise (a manager that re-owns every copy). With a
// `spread` it comes later by a part of it that changes from copy to copy,
// as a manager that polls does.
class ReowningManager {
 public:
  ReowningManager(std::chrono::milliseconds after, bool trim,
                  std::chrono::milliseconds spread = std::chrono::milliseconds(0)) {
    display_ = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0;
    if (!display_ || !XFixesQueryExtension(display_, &event_base, &error_base)) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    XFixesSelectSelectionInput(display_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    XSync(display_, False);
    ready_ = true;
    thread_ = std::thread([this, event_base, after, trim, spread] {
      std::optional<std::chrono::steady_clock::time_point> due;
      long copies = 0;
      while (!stop_) {
        XEvent event;
        while (!stop_ && XPending(display_) > 0) {
          XNextEvent(display_, &event);
          if (event.type == event_base + XFixesSelectionNotify) {
            const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            if (notify.owner != window_ && notify.owner != None) {
              const auto late = spread.count() > 0 ? std::chrono::milliseconds((copies++ * 7) % spread.count()) : spread;
              due = std::chrono::steady_clock::now() + after + late;
            }
          } else if (event.type == SelectionRequest) {
            serve(event.xselectionrequest);
          }
        }
        if (due && std::chrono::steady_clock::now() >= *due) {
          due.reset();
          take_over(trim);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~ReowningManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool ready() const { return ready_; }
  // The texts it took the clipboard over with, in order.
  std::vector<std::string> copies() {
    std::lock_guard lock(mutex_);
    return copies_;
  }

 private:
  void take_over(bool trim) {
    auto text = convert_clipboard(display_, window_, "UTF8_STRING");
    if (!text) return;
    if (trim) {
      const auto first = text->find_first_not_of(" \t\r\n");
      const auto last = text->find_last_not_of(" \t\r\n");
      *text = first == std::string::npos ? std::string() : text->substr(first, last - first + 1);
    }
    content_ = *text;
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XFlush(display_);
    std::lock_guard lock(mutex_);
    copies_.push_back(*text);
  }
  void serve(const XSelectionRequestEvent& request) {
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XEvent reply = selection_reply(request);
    const Atom property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
      const Atom offered[] = {targets, utf8, XA_STRING};
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 3);
      reply.xselection.property = property;
    } else if (request.target == utf8 || request.target == XA_STRING) {
      XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(content_.data()), static_cast<int>(content_.size()));
      reply.xselection.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    XFlush(display_);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = 0;
  bool ready_ = false;
  std::string content_;  // its thread only
  std::mutex mutex_;
  std::vector<std::string> copies_;
  std::atomic<bool> stop_{false};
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
          XEvent reply = selection_reply(event.xselectionrequest);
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
