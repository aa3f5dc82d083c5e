/*
 * Turns a cancel into readable eventfds: each watch registers its own descriptor for its lifetime,
 * and notify_all writes to those registered then.
 */
#include "managers/account/cancel_signal.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace parlavo::account {

CancelWatch::CancelWatch(CancelSignal& signal) : signal_(signal), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  std::lock_guard lock(signal_.mutex_);
  if (fd_ >= 0) signal_.armed_.push_back(fd_);
}

CancelWatch::~CancelWatch() {
  {
    // Leaving the list under the lock before the close keeps notify_all from writing to a closed
    // or reused descriptor.
    std::lock_guard lock(signal_.mutex_);
    std::erase(signal_.armed_, fd_);
  }
  if (fd_ >= 0) ::close(fd_);
}

bool CancelWatch::fired() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

void CancelSignal::notify_all() {
  std::lock_guard lock(mutex_);
  for (int fd : armed_) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  }
}

}  // namespace parlavo::account
