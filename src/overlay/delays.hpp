#pragma once
// Delayed steps of the overlay: each runs once on a short-lived thread of its
// own after its delay, and nothing ever waits for it.

#include <chrono>
#include <functional>

namespace parlavo::overlay {

class Delays {
 public:
  virtual ~Delays() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// A detached thread per step, sleeping on the steady clock.
class ThreadDelays final : public Delays {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> task) override;
};

}  // namespace parlavo::overlay
