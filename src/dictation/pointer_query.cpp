#include "dictation/pointer_query.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <variant>

#include "delivery/input_lock.hpp"

namespace parlavo::dictation {

namespace {

class InputLockedPointer final : public overlay::Desktop {
 public:
  InputLockedPointer(std::shared_ptr<overlay::Desktop> desktop, InputLookup input)
      : desktop_(std::move(desktop)), input_(std::move(input)) {}

  Status create_window(const fw::WindowOptions& options) override { return desktop_->create_window(options); }
  bool window_exists(std::string_view label) override { return desktop_->window_exists(label); }
  Status show_window(std::string_view label) override { return desktop_->show_window(label); }
  Status hide_window(std::string_view label) override { return desktop_->hide_window(label); }
  Status set_window_bounds(std::string_view label, fw::RectPx bounds) override {
    return desktop_->set_window_bounds(label, bounds);
  }
  Status raise_window_topmost(std::string_view label) override { return desktop_->raise_window_topmost(label); }
  Status emit(std::string_view event, fw::RawJson payload) override {
    return desktop_->emit(event, std::move(payload));
  }
  Status emit_to(std::string_view label, std::string_view event, fw::RawJson payload) override {
    return desktop_->emit_to(label, event, std::move(payload));
  }
  std::vector<overlay::Monitor> monitors() override { return desktop_->monitors(); }

  // The pointer is read on the event loop, and the lock is taken there, for
  // the read alone: this thread never holds it while it waits for the loop,
  // and the loop, whose own placements and pastes take it too, never waits
  // for a lock held by a thread that waits for the loop. Here the query only
  // waits until the lock looks free, then asks.
  std::optional<fw::PointPx> pointer_position(std::string_view holder, std::chrono::milliseconds limit) override {
    const auto input = input_();
    if (!input) return desktop_->pointer_position(holder, limit);
    auto& timer = input->timer();
    delivery::InputLockWait wait(*input, holder, limit);
    const auto deadline = timer.now() + limit;
    for (;;) {
      if (!input->taken()) {
        auto busy = std::make_shared<std::atomic<bool>>(false);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - timer.now());
        auto read = desktop_->pointer_position_under(
            [input, holder, busy](const overlay::Desktop::PointerRead& read) -> std::optional<fw::PointPx> {
              auto guard = delivery::try_lock_input(*input, holder);
              if (!guard) {
                busy->store(true);
                return std::nullopt;
              }
              return read();
            },
            std::max(left, std::chrono::milliseconds(1)));
        if (read || !busy->load()) return read;
      }
      if (wait.found_taken()) return std::nullopt;
      timer.sleep_for(wait.next_try());
    }
  }

 private:
  std::shared_ptr<overlay::Desktop> desktop_;
  InputLookup input_;
};

}  // namespace

std::shared_ptr<overlay::Desktop> with_input_locked_pointer(std::shared_ptr<overlay::Desktop> desktop,
                                                            InputLookup input) {
  return std::make_shared<InputLockedPointer>(std::move(desktop), std::move(input));
}

}  // namespace parlavo::dictation
