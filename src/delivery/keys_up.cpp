/*
 * Polls the held keys until none is down or the limit has passed, either through loop timers or by
 * sleeping on the calling thread. Both ways decide alike, and the result carries the time waited
 * plus the keys still down, which keys_up_note turns into the tail of a log line.
 */
#include "delivery/keys_up.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <memory>

namespace parlavo::delivery {
namespace {

struct KeysUpWait : std::enable_shared_from_this<KeysUpWait> {
  KeysUpWait(LoopTimer& loop, Timer& timer, std::shared_ptr<HeldKeys> keys, std::function<void(KeysUp)> then)
      : loop(loop), timer(timer), keys(std::move(keys)), then(std::move(then)), start(timer.now()) {}

  void check() {
    auto held = keys->held();
    const auto waited = timer.now() - start;
    // Release is tested before the limit, so keys that come up just in time for the last look
    // count as released.
    if (!held || held->empty()) return then({waited, {}});
    if (waited >= kKeysUpLimit) return then({waited, std::move(*held)});
    // The last pause shrinks to what is left: after 997 ms the next look comes in 3 ms, not 5. The
    // captured pointer alone keeps this object alive between looks.
    loop.after(std::min<Duration>(kKeysUpPoll, kKeysUpLimit - waited), [self = shared_from_this()] { self->check(); });
  }

  LoopTimer& loop;
  Timer& timer;
  std::shared_ptr<HeldKeys> keys;
  std::function<void(KeysUp)> then;
  Instant start;
};

}  // namespace

void wait_for_keys_up(LoopTimer& loop, Timer& timer, std::shared_ptr<HeldKeys> keys,
                      std::function<void(KeysUp)> then) {
  if (!keys) return then({});
  std::make_shared<KeysUpWait>(loop, timer, std::move(keys), std::move(then))->check();
}

KeysUp wait_for_keys_up_here(Timer& timer, HeldKeys* keys) {
  if (!keys) return {};
  const auto start = timer.now();
  for (;;) {
    auto held = keys->held();
    const auto waited = timer.now() - start;
    if (!held || held->empty()) return {waited, {}};
    if (waited >= kKeysUpLimit) return {waited, std::move(*held)};
    timer.sleep_for(std::min<Duration>(kKeysUpPoll, kKeysUpLimit - waited));
  }
}

std::string keys_up_note(const KeysUp& up) {
  if (up.still_held.empty()) return {};
  return fmt::format(", keys still held after {:.0f}ms ({}), sent anyway",
                     std::chrono::duration<double, std::milli>(up.waited).count(), fmt::join(up.still_held, "+"));
}

}  // namespace parlavo::delivery
