#pragma once
// Delayed steps on a time line the test moves: advance() runs every step that
// falls due, in due order, on the test's thread.

#include <chrono>
#include <functional>
#include <map>
#include <utility>

#include "overlay/delays.hpp"

namespace parlavo::overlay::testing {

class ManualDelays final : public Delays {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    pending_.emplace(now_ + delay, std::move(task));
  }
  void advance(std::chrono::milliseconds step) {
    const auto until = now_ + step;
    while (!pending_.empty() && pending_.begin()->first <= until) {
      auto node = pending_.extract(pending_.begin());
      now_ = node.key();
      node.mapped()();
    }
    now_ = until;
  }
  std::chrono::milliseconds now() const { return now_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> pending_;
};

}  // namespace parlavo::overlay::testing
