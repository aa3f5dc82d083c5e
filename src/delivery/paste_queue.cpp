/*
 * Runs pastes in the order they were asked for; each holds the queue until it calls its callback.
 */
#include "delivery/paste_queue.hpp"

#include "delivery/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::delivery {

void MainLoopTimer::after(Duration delay, std::function<void()> then) {
  if (!post_after_(delay, std::move(then))) clipboard_log()->warn("The main loop has ended: a paste stops halfway");
}

void PasteQueue::run(Paste paste) {
  waiting_.push_back(std::move(paste));
  if (!running_) start_next();
}

void PasteQueue::start_next() {
  if (waiting_.empty()) {
    running_ = false;
    return;
  }
  running_ = true;
  // Taken off the queue before it runs, because a paste that ends at once re-enters start_next()
  // from within the call below.
  auto paste = std::move(waiting_.front());
  waiting_.pop_front();
  paste([this] { start_next(); });
}

}  // namespace parlavo::delivery
