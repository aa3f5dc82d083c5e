#pragma once
// How pastes wait on the main loop: its timers stand in for every pause of
// a paste, and the pastes run one at a time, a paste asked for while
// another runs starting once that one has ended, its guard included.

#include <deque>
#include <functional>

#include "delivery/platform.hpp"

namespace parlavo::delivery {

// The main loop's timers behind the LoopTimer interface.
class MainLoopTimer final : public LoopTimer {
 public:
  // Runs the task on the main loop after the delay; false when the loop has ended.
  using PostAfter = std::function<bool(Duration, std::function<void()>)>;
  explicit MainLoopTimer(PostAfter post_after) : post_after_(std::move(post_after)) {}
  void after(Duration delay, std::function<void()> then) override;

 private:
  PostAfter post_after_;
};

// Main loop only.
class PasteQueue {
 public:
  // A paste that calls `finished` once it has ended.
  using Paste = std::function<void(std::function<void()> finished)>;
  void run(Paste paste);
  bool busy() const { return running_; }

 private:
  void start_next();

  bool running_ = false;
  std::deque<Paste> waiting_;
};

}  // namespace parlavo::delivery
