// The level callback's cost per meter frame on the capture thread: the flag
// check, the throttle, and for a forwarded frame its serialisation. The
// desktop takes the event and drops it, so the framework's hand-over to the
// main thread (measured by fw_bench) is not part of these figures.
//   build/bin/parlavo_overlay_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <vector>

#include "overlay/level_forwarding.hpp"

namespace parlavo::overlay {
namespace {

class DroppingDesktop final : public Desktop {
 public:
  Status create_window(const fw::WindowOptions&) override { return {}; }
  bool window_exists(std::string_view) override { return true; }
  Status show_window(std::string_view) override { return {}; }
  Status hide_window(std::string_view) override { return {}; }
  Status set_window_bounds(std::string_view, fw::RectPx) override { return {}; }
  Status raise_window_topmost(std::string_view) override { return {}; }
  Status emit(std::string_view, fw::RawJson) override { return {}; }
  Status emit_to(std::string_view, std::string_view, fw::RawJson payload) override {
    benchmark::DoNotOptimize(payload.text.data());
    return {};
  }
  std::vector<Monitor> monitors() override { return {}; }
  std::optional<fw::PointPx> pointer_position(std::string_view, std::chrono::milliseconds) override {
    return std::nullopt;
  }
};

struct NoUsage final : UsageQueue {
  void record_mic_dead() noexcept override {}
};

// One frame of 16 bands every `step_ms` on a clock moved by the benchmark.
void run(benchmark::State& state, bool overlay, int step_ms) {
  auto clock = std::make_shared<ManualClock>();
  MicLevelForwarder forwarder(std::make_shared<DroppingDesktop>(), clock,
                              std::make_shared<std::atomic<bool>>(overlay), std::make_shared<std::atomic<bool>>(false),
                              std::make_shared<NoUsage>());
  std::vector<float> frame(16);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = 0.0371F * static_cast<float>(i + 1);
  for (auto _ : state) {
    forwarder.forward_mic_levels(frame);
    clock->advance(std::chrono::milliseconds(step_ms));
  }
}

// Nobody listens: the two flags and out.
void ForwardMicLevels_Off(benchmark::State& state) { run(state, false, 10); }
// 10 ms frames as the meter delivers them: one in four goes out.
void ForwardMicLevels_Every10ms(benchmark::State& state) { run(state, true, 10); }
// Every frame past the throttle: each is serialised and emitted.
void ForwardMicLevels_Forwarded(benchmark::State& state) { run(state, true, 40); }

BENCHMARK(ForwardMicLevels_Off);
BENCHMARK(ForwardMicLevels_Every10ms);
BENCHMARK(ForwardMicLevels_Forwarded);

}  // namespace
}  // namespace parlavo::overlay
