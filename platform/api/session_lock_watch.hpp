#pragma once
// The moments the keyboard may have changed unseen: the session locked or
// unlocked (a locker holds the keyboard meanwhile) and the machine resumed
// from sleep. A watch calls its handler with "lock", "unlock" or "resume" on
// a thread of its own until it is destroyed.

#include <functional>
#include <string_view>

namespace parlavo::platform {

class SessionLockWatch {
 public:
  using Handler = std::function<void(std::string_view)>;

  virtual ~SessionLockWatch() = default;
};

}  // namespace parlavo::platform
