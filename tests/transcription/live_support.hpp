#pragma once
// Drives a dictation's live worker on the fake engine: speech and silent
// frames go through the live feed in 30 ms blocks, as the recorder sends
// them, and the worker is awaited through the slot.

#include <variant>

#include "tests/transcription/support.hpp"

namespace parlavo::transcription::testing {

inline constexpr std::size_t kFrame = 480;  // 30 ms at 16 kHz

inline bool logged(const parlavo::testing::LogCapture& log, spdlog::level::level_enum level, std::string_view text) {
  for (const auto& line : log.lines()) {
    if (line.logger == kLogTarget && line.level == level && line.message == text) return true;
  }
  return false;
}

// A line of the manager's log at `level` containing `text`.
inline bool logged_part(const parlavo::testing::LogCapture& log, spdlog::level::level_enum level, std::string_view text) {
  for (const auto& line : log.lines()) {
    if (line.logger == kLogTarget && line.level == level && line.message.find(text) != std::string::npos) return true;
  }
  return false;
}

class LiveTest : public ManagerTest {
 protected:
  // A worker thread may still hold its clone of the manager for a moment
  // after it answered.
  void TearDown() override {
    if (manager_) {
      EXPECT_TRUE(eventually([&] { return manager_.use_count() == 1; }));
    }
    ManagerTest::TearDown();
  }


 public:  // recording steps, also for tables of cases
  void speak(double seconds) {
    const std::vector<float> block(kFrame, 0.25F);
    for (auto n = static_cast<std::size_t>(seconds * 16000.0) / kFrame; n > 0; --n) {
      manager().live_feed()->push_samples(block);
    }
  }
  void pause(double seconds) {
    for (auto n = static_cast<std::size_t>(seconds * 16000.0) / kFrame; n > 0; --n) {
      manager().live_feed()->push_silence(kFrame);
    }
  }

 protected:
  // The worker has ended: slot free, engine not lent.
  bool worker_ended() { return manager().active_worker().load() == 0 && manager().engine_lent_to().load() == 0; }

  // The sample counts of the engine runs so far.
  std::vector<std::int64_t> run_lengths() const {
    std::vector<std::int64_t> lengths;
    for (const auto& run : trace("transcribe_run")) lengths.push_back(run["n_samples"].get<std::int64_t>());
    return lengths;
  }

  static const pipeline::TranscriptionOutput* outcome(const LiveFinish& finish) {
    const auto* live = std::get_if<LiveOutcome>(&finish);
    return live ? &live->output : nullptr;
  }
};

}  // namespace parlavo::transcription::testing
