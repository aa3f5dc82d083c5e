#pragma once
// An unbounded first-in-first-out queue between threads: sending never
// waits; the receiver can poll, wait with a deadline or wait for good. Once closed, the
// receiver still takes what is queued and then learns that it is closed.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace parlavo::shortcuts {

template <class T>
class EventQueue {
 public:
  enum class Wait { Got, Timeout, Closed };

  // False once closed (the item is dropped).
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mutex_);
    return take();
  }

  // Waits without a deadline: Got or Closed.
  Wait pop(T& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (auto item = take()) {
      out = std::move(*item);
      return Wait::Got;
    }
    return Wait::Closed;
  }

  Wait pop_for(std::chrono::steady_clock::duration timeout, T& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    if (auto item = take()) {
      out = std::move(*item);
      return Wait::Got;
    }
    return closed_ ? Wait::Closed : Wait::Timeout;
  }

  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  std::optional<T> take() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace parlavo::shortcuts
