#pragma once
// A notify-all signal without memory: a cancel reaches every watch armed at
// that moment, and none armed later. A watch is a readable file descriptor
// once fired, so a wait on sockets can poll it with them.

#include <memory>
#include <mutex>
#include <vector>

namespace parlavo::account {

class CancelSignal;

class CancelWatch {
 public:
  explicit CancelWatch(CancelSignal& signal);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;
  int fd() const { return fd_; }
  bool fired() const;

 private:
  CancelSignal& signal_;
  int fd_;
};

class CancelSignal {
 public:
  void notify_all();

 private:
  friend class CancelWatch;
  std::mutex mutex_;
  std::vector<int> armed_;
};

}  // namespace parlavo::account
