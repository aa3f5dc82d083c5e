#pragma once
// The timer the settings file's quiet period runs on, injected so tests can
// move time by hand.

#include <chrono>
#include <functional>

namespace parlavo {
class Executor;
}

namespace parlavo::runtime {

// Cancels a scheduled callback: once it returns, the callback will not start.
using CancelTimer = std::function<void()>;

// Runs `callback` once after `delay`, unless cancelled first.
using ScheduleAfter =
    std::function<CancelTimer(std::chrono::steady_clock::duration delay, std::function<void()> callback)>;

// Timers of the asynchronous runtime.
ScheduleAfter schedule_on(Executor& executor);

}  // namespace parlavo::runtime
