#pragma once
// The keys this process injects into the X server itself (the paste
// keystroke, typed text, the Esc that closes a shell surface), announced
// just before they are sent. XTest input carries no mark of its sender, so
// the keyboard hook takes each raw key event that matches an announced one
// as the program's own: it neither changes the hook's idea of the keys the
// user holds nor reaches the hotkey matching. An announcement that no event
// answers (the server drops the release of a key that is not down) lapses
// after a second, so it never eats a later real key.
//
// Header only: the key simulator and the hook live in libraries that do not
// link each other, and share the process's one ledger.

#include <chrono>
#include <deque>
#include <mutex>

namespace parlavo::platform::x11 {

class InjectedKeys {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLapse{1};

  static InjectedKeys& process() {
    static InjectedKeys ledger;
    return ledger;
  }

  void announce(unsigned keycode, bool down, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    drop_lapsed(now);
    pending_.push_back({keycode, down, now});
  }

  // Whether this raw event is one the process announced (it is then used up).
  bool take(unsigned keycode, bool down, Clock::time_point now = Clock::now()) {
    std::lock_guard lock(mutex_);
    drop_lapsed(now);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->keycode == keycode && it->down == down) {
        pending_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  struct Announced {
    unsigned keycode;
    bool down;
    Clock::time_point at;
  };
  void drop_lapsed(Clock::time_point now) {
    while (!pending_.empty() && now - pending_.front().at > kLapse) pending_.pop_front();
  }

  std::mutex mutex_;
  std::deque<Announced> pending_;
};

}  // namespace parlavo::platform::x11
