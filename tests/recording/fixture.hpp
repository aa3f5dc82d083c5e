#pragma once
// The recording manager on the fake audio system: scripted devices, a fake
// mixer, a settings store in a temporary folder, a microphone that delivers
// packets in real time, and the notices the manager raises.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <span>

#include "../audio/test_support.hpp"
#include "../engine/temp_dir.hpp"
#include "audio_io/fake/fake_endpoints.hpp"
#include "audio_io/fake/fake_host.hpp"
#include "managers/audio/recording_manager.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording::rectest {

using namespace std::chrono_literals;
using audio_io::fake::FakeDeviceSpec;
using audio_io::fake::FakeEndpointControl;
using audio_io::fake::FakeHost;
using audio_test::LogCapture;

using engine_test::TempDir;

// Marks every frame as speech; a test can make it hold frames up.
class KeepAllDetector final : public audio_toolkit::VoiceActivityDetector {
 public:
  explicit KeepAllDetector(std::function<void()> on_frame = {}) : on_frame_(std::move(on_frame)) {}
  Result<audio_toolkit::VadFrame> push_frame(std::span<const float> frame) override {
    if (on_frame_) on_frame_();
    return audio_toolkit::VadFrame::speech(frame);
  }
  Result<bool> is_voice(std::span<const float>) override { return true; }
  void set_hangover(unsigned) override {}
  void reset() override {}

 private:
  std::function<void()> on_frame_;
};

inline FakeDeviceSpec device_spec(std::string id, std::string name, audio_io::DataFlow flow) {
  FakeDeviceSpec spec;
  spec.id = std::move(id);
  spec.name = std::move(name);
  spec.flow = flow;
  spec.mix = audio_io::SupportedStreamConfig{2, 48000, audio_io::SampleFormat::F32};
  if (flow == audio_io::DataFlow::Capture)
    spec.ranges = std::vector<audio_io::SupportedConfigRange>{{2, 48000, 48000, audio_io::SampleFormat::F32}};
  return spec;
}
inline FakeDeviceSpec capture_device(std::string id, std::string name) {
  return device_spec(std::move(id), std::move(name), audio_io::DataFlow::Capture);
}
inline FakeDeviceSpec render_device(std::string id, std::string name) {
  return device_spec(std::move(id), std::move(name), audio_io::DataFlow::Render);
}

// Delivers 10 ms packets (48 kHz stereo floats) to every playing capture
// stream, as live microphones would.
class LiveFakeMic {
 public:
  explicit LiveFakeMic(FakeHost& host) : host_(host) {
    thread_ = std::jthread([this](std::stop_token stop) {
      std::vector<float> packet(2 * 480);
      auto next = std::chrono::steady_clock::now();
      while (!stop.stop_requested()) {
        std::fill(packet.begin(), packet.end(), level.load());
        for (auto& stream : host_.streams())
          if (stream->playing() && stream->device_id.rfind("spk", 0) != 0)
            stream->deliver(std::span<const float>(packet));
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
  }
  std::atomic<float> level{0.1F};

 private:
  FakeHost& host_;
  std::jthread thread_;
};

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What the tests on the fake and on the real sound server share: a settings
// store in a temporary folder, the manager built from the test's services,
// and the notices it raises.
class ManagerHarness : public ::testing::Test {
 protected:
  ~ManagerHarness() override {
    if (manager_) manager_->shutdown();
  }

  virtual RecordingServices services() = 0;

  std::shared_ptr<settings::SettingsStore> make_store() {
    return std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir(), {}});
  }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }

  // The services every test starts from: its settings and its notices.
  RecordingServices base_services() {
    RecordingServices s;
    s.settings = store_;
    s.raise_notice = [this](Notice notice) {
      std::lock_guard lock(notice_mutex_);
      notices_.push_back(std::move(notice));
    };
    return s;
  }

  AudioRecordingManager& manager() {
    if (!manager_) manager_ = std::make_shared<AudioRecordingManager>(services(), timings_);
    return *manager_;
  }

  // The always-on stream on the list `list` and the device watch running.
  AudioRecordingManager& watched_always_on_stream(const std::vector<std::string>& list) {
    auto& m = manager();
    change_settings([](auto& s) { s.always_on_microphone = true; });
    EXPECT_TRUE(m.apply_microphone_priority(list));
    EXPECT_TRUE(m.apply_microphone_mode());
    m.start_device_watch();
    return m;
  }

  void change_settings(const std::function<void(settings::AppSettings&)>& change) {
    ASSERT_TRUE(store_->update_settings(change));
  }

  std::vector<Notice> notices() {
    std::lock_guard lock(notice_mutex_);
    return notices_;
  }
  std::size_t notices_with(std::string_view body_key) {
    std::size_t n = 0;
    for (const auto& notice : notices())
      if (notice.body_key == body_key) ++n;
    return n;
  }

  LogCapture logs_;
  TempDir temp_;
  std::shared_ptr<settings::SettingsStore> store_ = make_store();
  RecordingTimings timings_;
  std::mutex notice_mutex_;
  std::vector<Notice> notices_;
  std::shared_ptr<AudioRecordingManager> manager_;
};

// The manager on the fake audio system with short timings.
class RecordingManagerTest : public ManagerHarness {
 protected:
  RecordingManagerTest() {
    host_->add_device(capture_device("mic", "2- Pipe Mic"));
    host_->add_device(render_device("spk", "Speakers"));
    host_->set_default(audio_io::DataFlow::Capture, "mic");
    host_->set_default(audio_io::DataFlow::Render, "spk");
    endpoints_->add_capture("2- Pipe Mic", {});
    timings_.warm_period = 300ms;
    timings_.device_watch_period = 100ms;
    timings_.absent_window = 300ms;
    timings_.prewarm_watchdog = 300ms;
    timings_.stream_wait = 400ms;
    timings_.mode_change_wait = 400ms;
    timings_.feedback_delay = 20ms;
    timings_.probe_listen = 300ms;
    timings_.recorder.reply_timeout = 1s;
    timings_.recorder.close_timeout = 500ms;
  }
  ~RecordingManagerTest() override {
    if (manager_) manager_->shutdown();
  }

  RecordingServices services() override {
    auto s = base_services();
    s.host = host_;
    s.endpoints = endpoints_;
    s.make_detector = [this](const std::filesystem::path&) -> Result<std::unique_ptr<audio_toolkit::VoiceActivityDetector>> {
      ++detector_builds_;
      if (detector_hook_) detector_hook_();
      return std::make_unique<KeepAllDetector>(frame_hook_);
    };
    s.level_preview_active = [this] { return preview_.load(); };
    s.sign_in_required = [this] { return sign_in_required_.load(); };
    s.live_feed.push_samples = [this](std::span<const float> kept) { fed_ += kept.size(); };
    return s;
  }

  std::shared_ptr<FakeHost> host_ = std::make_shared<FakeHost>();
  std::shared_ptr<FakeEndpointControl> endpoints_ = std::make_shared<FakeEndpointControl>();
  std::atomic<int> detector_builds_{0};
  std::function<void()> detector_hook_;
  std::function<void()> frame_hook_;
  std::atomic<bool> preview_{false};
  std::atomic<bool> sign_in_required_{false};
  std::atomic<std::size_t> fed_{0};  // samples the recordings handed to the live feed
  LiveFakeMic mic_{*host_};
};

}  // namespace parlavo::recording::rectest
