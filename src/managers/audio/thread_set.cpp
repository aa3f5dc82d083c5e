/*
 * Runs bodies on threads of their own and keeps a list entry with a done flag for each. spawn
 * first joins the threads that have finished, so ended ones do not pile up in a long-lived set.
 * stop_and_join closes the set for good: from then on spawn answers false.
 */
#include "managers/audio/thread_set.hpp"

#include <condition_variable>
#include <system_error>

#include "runtime/named_thread.hpp"

namespace parlavo::recording {

bool ThreadSet::spawn(std::string name, std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  reap_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([name = std::move(name), body = std::move(body), done](std::stop_token stop) {
      if (!name.empty()) set_current_thread_name(name);
      body(stop);
      // The last step of the thread, so the join in reap_finished has next to nothing left to wait
      // for.
      done->store(true);
    });
    entries_.push_back(Entry{std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void ThreadSet::reap_finished() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadSet::stop_and_join() {
  std::list<Entry> entries;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Taken out under the lock but joined without it: a body that calls spawn or stopped while it
    // winds down would otherwise deadlock.
    entries.swap(entries_);
  }
  for (auto& entry : entries) entry.thread.request_stop();
  for (auto& entry : entries) {
    if (!entry.thread.joinable()) continue;
    // A thread of the set that ends its owner cannot wait for itself.
    if (entry.thread.get_id() == std::this_thread::get_id())
      entry.thread.detach();
    else
      entry.thread.join();
  }
}

bool ThreadSet::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Nothing notifies and the predicate stays false, so only the stop token or the timeout ends the
  // wait.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace parlavo::recording
