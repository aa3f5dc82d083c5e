/*
 * Runs jobs on one thread: post appends to the queue under the mutex and wakes run, which takes
 * the front job and calls it.
 */
#include "runtime/serial_worker.hpp"

#include <utility>

namespace parlavo {

SerialWorker::SerialWorker(std::string name)
    : thread_(std::move(name), [this](std::stop_token stop) { run(stop); }) {}

bool SerialWorker::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void SerialWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ && !thread_.joinable()) return;
    stopped_ = true;
    // Must precede the stop request: the wait in run still returns true while jobs remain, so
    // leftovers would run.
    jobs_.clear();
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void SerialWorker::run(std::stop_token stop) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!ready_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Called with the mutex released, so a job can post to this worker.
    job();
  }
}

}  // namespace parlavo
