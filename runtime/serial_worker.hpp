#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "runtime/named_thread.hpp"

namespace parlavo {

// A named thread that runs the jobs posted to it one at a time, in the order
// they were posted. For work that must neither wait for a busy thread (the
// main one) nor run on a thread that the work itself may have to wait for.
class SerialWorker {
 public:
  explicit SerialWorker(std::string name);
  ~SerialWorker() { stop(); }
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // False once stopped: the job is dropped.
  bool post(std::move_only_function<void()> job);
  // Drops the jobs still queued and waits for the one running; later posts
  // are refused. Not from a job of this worker.
  void stop();

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any ready_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool stopped_ = false;
  NamedThread thread_;  // last: it starts once the queue exists
};

}  // namespace parlavo
