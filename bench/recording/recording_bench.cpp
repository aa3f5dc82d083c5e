// Time from "start recording" to the first captured frame handed on, with
// the capture stream kept warm from an earlier dictation and with a closed
// (cold) stream that the start has to open. Runs against the test sound
// server: `. scripts/test-env/10-pulseaudio.sh` first; its pipe microphone is
// fed with silence in real time while the benchmark runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "audio_io/pulse/pulse_host.hpp"
#include "managers/audio/recording_manager.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"

namespace {

using namespace parlavo;
using Clock = std::chrono::steady_clock;

// Writes 10 ms of silence (48 kHz stereo s16) into the pipe microphone's
// FIFO every 10 ms, as a live microphone delivers.
class SilentMicrophone {
 public:
  explicit SilentMicrophone(const char* fifo) {
    thread_ = std::jthread([fifo = std::string(fifo)](std::stop_token stop) {
      std::signal(SIGPIPE, SIG_IGN);
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return;
      const std::vector<std::int16_t> silence(2 * 480, 0);
      auto next = Clock::now();
      while (!stop.stop_requested()) {
        (void)!::write(fd, silence.data(), silence.size() * sizeof(std::int16_t));
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }

 private:
  std::jthread thread_;
};

// The moment the first frame of the running recording was handed on.
class FirstFrame {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    at_.reset();
  }
  void seen() {
    std::lock_guard lock(mutex_);
    if (!at_) at_ = Clock::now();
    arrived_.notify_all();
  }
  std::optional<Clock::time_point> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(3), [this] { return at_.has_value(); });
    return at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<Clock::time_point> at_;
};

void start_to_first_frame(benchmark::State& state, bool warm, std::chrono::milliseconds pause) {
  const char* fifo = std::getenv("PARLAVO_TEST_MIC_FIFO");
  if (!std::getenv("PULSE_SERVER") || !fifo) {
    state.SkipWithError("no test sound server: source scripts/test-env/10-pulseaudio.sh");
    return;
  }
  log::set_level(spdlog::level::warn);
  SilentMicrophone microphone(fifo);
  const auto data_dir = std::filesystem::temp_directory_path() / ("parlavo-rec-bench-" + std::to_string(::getpid()));
  auto first = std::make_shared<FirstFrame>();
  recording::RecordingServices services;
  services.host = audio_io::make_pulse_host();
  services.endpoints = audio_io::make_pulse_endpoint_control();
  services.settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir, {}});
  services.live_feed.push_samples = [first](std::span<const float>) { first->seen(); };
  auto manager = std::make_shared<recording::AudioRecordingManager>(services, recording::RecordingTimings{});
  if (auto built = manager->ensure_vad(); !built) {
    state.SkipWithError(built.error().message.c_str());
    return;
  }
  if (warm) (void)manager->start_microphone_stream();
  std::this_thread::sleep_for(pause);  // a full pre-roll, as between dictations

  for (auto _ : state) {
    first->arm();
    const auto start = Clock::now();
    if (auto started = manager->try_start_recording("transcribe", 0); !started) {
      state.SkipWithError(started.error().message.c_str());
      break;
    }
    const auto at = first->wait();
    if (!at) {
      state.SkipWithError("no frame arrived");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
    (void)manager->stop_recording("transcribe", manager->operation_generation());
    if (!warm) manager->stop_microphone_stream();
    std::this_thread::sleep_for(pause);
  }
  manager->shutdown();
  std::filesystem::remove_all(data_dir);
}

constexpr std::chrono::milliseconds kShortPause{400};
// Long enough for the idle warm stream to have gone over to long packets.
constexpr std::chrono::milliseconds kRelaxedPause{3000};

void BM_StartToFirstFrameWarm(benchmark::State& state) { start_to_first_frame(state, true, kShortPause); }
void BM_StartToFirstFrameWarmRelaxed(benchmark::State& state) { start_to_first_frame(state, true, kRelaxedPause); }
void BM_StartToFirstFrameCold(benchmark::State& state) { start_to_first_frame(state, false, kShortPause); }

BENCHMARK(BM_StartToFirstFrameWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartToFirstFrameWarmRelaxed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartToFirstFrameCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
