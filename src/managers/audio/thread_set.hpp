#pragma once
// The short-lived and long-lived threads an owner starts (timers, feedback,
// watches): each is joined when it has finished, and all are told to stop and
// joined when the owner goes away, so none outlives what it works on.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace parlavo::recording {

class ThreadSet {
 public:
  ThreadSet() = default;
  ~ThreadSet() { stop_and_join(); }
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  // Starts `body` on a new thread, named `name` unless it is empty. False
  // when the thread cannot be created or the set has been stopped.
  bool spawn(std::string name, std::function<void(std::stop_token)> body);

  // Asks every thread to stop and waits for all of them.
  void stop_and_join();

  bool stopped() const;

 private:
  struct Entry {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished();

  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  bool stopped_ = false;
};

// Sleeps for `duration` unless a stop is requested first; false when stopped.
bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration);

}  // namespace parlavo::recording
