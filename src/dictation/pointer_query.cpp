#include "dictation/pointer_query.hpp"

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

  std::optional<fw::PointPx> pointer_position(std::string_view holder, std::chrono::milliseconds limit) override {
    const auto input = input_();
    if (!input) return desktop_->pointer_position(holder, limit);
    auto outcome = delivery::lock_input(*input, holder, limit);
    auto* acquired = std::get_if<delivery::InputAcquired>(&outcome);
    if (acquired == nullptr) return std::nullopt;
    return desktop_->pointer_position(holder, limit);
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
