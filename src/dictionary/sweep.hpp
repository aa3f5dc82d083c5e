#pragma once
// The background task that keeps the dictionaries in step without the user:
// a first tick 90 s after start, then a tick 900 s after the end of each.
// A tick retries a pending deletion of the service's copy for the account it
// belongs to, runs the personal round when sync is on and the shared round
// when the device knows a shared dictionary, and announces
// `settings-changed` when the dictionaries changed visibly. A tick that
// finds the hold taken is skipped, not delayed.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "dictionary/dictionary_state.hpp"
#include "runtime/error.hpp"
#include "runtime/schedule.hpp"

namespace parlavo::dictionary::dictionary_sweep {

inline constexpr std::chrono::seconds kFirstTick{90};
inline constexpr std::chrono::seconds kTickInterval{900};

// Sends `settings-changed` (payload null) to every window.
using EmitSettingsChanged = std::function<Status()>;

enum class TickResult { skipped_hold_taken, nothing_to_do, no_session, ran };

// One tick.
TickResult tick(DictionaryState& state, const EmitSettingsChanged& emit);

class Sweep : public std::enable_shared_from_this<Sweep> {
 public:
  // Starts the timer: the first tick after kFirstTick. The ticks stop when
  // the returned owner is dropped.
  static std::shared_ptr<Sweep> run(std::shared_ptr<DictionaryState> state, runtime::ScheduleAfter schedule,
                                    EmitSettingsChanged emit);
  ~Sweep();
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

 private:
  Sweep(std::shared_ptr<DictionaryState> state, runtime::ScheduleAfter schedule, EmitSettingsChanged emit);
  void arm(std::chrono::steady_clock::duration delay);

  std::shared_ptr<DictionaryState> state_;
  runtime::ScheduleAfter schedule_;
  EmitSettingsChanged emit_;
  std::mutex mutex_;
  runtime::CancelTimer cancel_;
};

}  // namespace parlavo::dictionary::dictionary_sweep
