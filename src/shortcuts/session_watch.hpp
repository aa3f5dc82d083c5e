#pragma once
// Watches logind for the moments the keyboard may have changed unseen: the
// session locked or unlocked (a locker holds the keyboard meanwhile) and the
// machine resumed from sleep. Each one calls the hook's resync.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/error.hpp"

namespace parlavo::shortcuts {

class SessionWatch {
 public:
  // "lock", "unlock" or "resume"; on the watch's own thread.
  using Handler = std::function<void(std::string_view)>;

  // Listens on the bus at `bus_address`, or on the system bus when it is
  // empty. Returns once the subscriptions are in place at the bus.
  static Result<std::unique_ptr<SessionWatch>> start(Handler handler, std::string bus_address = {});
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

 private:
  struct Impl;
  explicit SessionWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlavo::shortcuts
