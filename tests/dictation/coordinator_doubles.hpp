#pragma once
// Doubles shared by the dictation tests: an action that records its calls
// and plays the recording manager's "is a recording running".

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dictation/action.hpp"

namespace parlavo::dictation::testing {

class RecordedCalls {
 public:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::string joined() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& call : calls_) out += (out.empty() ? "" : " ") + call;
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Starts a recording on start (unless told to refuse), ends it on stop; can
// be told to throw from its next start.
class RecordingAction final : public ShortcutAction {
 public:
  RecordingAction(RecordedCalls& calls, std::atomic<bool>& recording) : calls_(calls), recording_(recording) {}

  void start(std::string_view binding_id, std::string_view) override {
    calls_.add("start:" + std::string(binding_id));
    if (refuse_next.exchange(false)) return;
    recording_ = true;
    if (during_next_start) std::exchange(during_next_start, {})();
    if (throw_next.exchange(false)) throw std::runtime_error("action failed half-way");
  }
  void stop(std::string_view binding_id, std::string_view) override {
    calls_.add("stop:" + std::string(binding_id));
    recording_ = false;
  }

  std::atomic<bool> refuse_next{false};
  std::atomic<bool> throw_next{false};
  // Runs inside the next start, on the coordinator's thread: a start that
  // takes a while.
  std::function<void()> during_next_start;

 private:
  RecordedCalls& calls_;
  std::atomic<bool>& recording_;
};

}  // namespace parlavo::dictation::testing
