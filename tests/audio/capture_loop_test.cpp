#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <numeric>
#include <thread>

#include "audio_toolkit/audio/capture_loop.hpp"
#include "audio_toolkit/audio/recorder.hpp"
#include "audio_toolkit/vad/smoothed_vad.hpp"
#include "scripted_detector.hpp"
#include "test_support.hpp"

namespace parlavo::audio_toolkit {
namespace {

using namespace std::chrono_literals;
using audio_test::LogCapture;
using audio_test::ScriptedDetector;

// Runs the capture loop on its own thread at 16 kHz (so frames are the
// device samples) and plays the data callback's part through the real one.
class Loop {
 public:
  struct Verdicts {
    std::mutex mutex;
    std::vector<float> kept;
    std::size_t silence_markers = 0;
  };

  explicit Loop(bool with_detector = true, CaptureLoopTimings timings = {}) {
    spawn(with_detector ? std::make_unique<ScriptedDetector>(record_) : nullptr, timings);
  }
  // A loop whose recordings go through `detector`.
  explicit Loop(std::unique_ptr<VoiceActivityDetector> detector, CaptureLoopTimings timings = {}) {
    spawn(std::move(detector), timings);
  }
  // A loop that tells `pace` what its stream is to deliver.
  Loop(CaptureLoopTimings timings, std::function<void(bool)> pace, std::function<bool()> live_demand) {
    spawn(nullptr, timings, std::move(pace), std::move(live_demand));
  }
  ~Loop() {
    stop_->store(true);
    samples_ = {};
    data_ = nullptr;
    thread_.join();
  }

  // One packet from the "device", through the real data callback; returns
  // once the loop has processed it, so later commands come after it.
  void deliver(std::span<const float> samples) {
    packet(samples);
    packet({});
    while (samples_.queued() > 0) std::this_thread::sleep_for(50us);
  }
  void packet(std::span<const float> samples) {
    data_(audio_io::SampleBuffer{samples.data(), samples.size(), audio_io::SampleFormat::F32});
  }
  // Samples numbered from 1 on, scaled into the range the levelling leaves
  // alone during its first half second: sample n holds n × 1e-5.
  void deliver_ramp(std::size_t count) {
    std::vector<float> block(count);
    for (auto& s : block) s = static_cast<float>(next_++) * 1e-5F;
    deliver(block);
  }
  void send_end_of_stream() { samples_.send(AudioChunk{AudioChunk::EndOfStream{}}); }
  void command(Cmd cmd) { commands_.send(std::move(cmd)); }
  void start(std::uint8_t vad_mode) { command(Cmd{Cmd::Start{vad_mode, std::chrono::steady_clock::now()}}); }

  // Sends Stop, then keeps the stream flowing like a device until the reply.
  Samples stop(bool device_sends_eos = true) {
    auto [tx, rx] = make_channel<Samples>();
    command(Cmd{Cmd::Stop{std::move(tx)}});
    packet({});  // wakes the loop's turn
    return await_stop_reply(rx, device_sends_eos);
  }
  // Keeps the stream flowing like a device until a Stop's reply comes.
  Samples await_stop_reply(Receiver<Samples>& rx, bool device_sends_eos = true) {
    while (true) {
      auto reply = rx.recv_for(5ms);
      if (reply) {
        // The loop lowers the request right after replying; until then the
        // device would still send end-of-stream markers instead of samples.
        while (eos_->load()) std::this_thread::sleep_for(50us);
        return std::move(*reply.value);
      }
      EXPECT_NE(reply.error, RecvError::Disconnected);
      if (reply.error == RecvError::Disconnected) return {};
      if (device_sends_eos && eos_->load()) packet({});
    }
  }
  ProbeReply probe_end() {
    auto [tx, rx] = make_channel<ProbeReply>();
    command(Cmd{Cmd::ProbeEnd{std::move(tx)}});
    packet({});
    auto reply = rx.recv_for(2s);
    EXPECT_TRUE(reply);
    return reply ? std::move(*reply.value) : ProbeReply{};
  }
  // Waits until the loop has taken everything sent so far.
  void settle() { deliver({}); }

  Verdicts& verdicts() { return verdicts_; }
  ScriptedDetector::Record& detector_record() { return *record_; }
  std::shared_ptr<std::atomic<bool>> stop_flag() { return stop_; }

 private:
  void spawn(std::unique_ptr<VoiceActivityDetector> detector, CaptureLoopTimings timings,
             std::function<void(bool)> pace = {}, std::function<bool()> live_demand = {}) {
    auto [sample_tx, sample_rx] = make_channel<AudioChunk>();
    auto [command_tx, command_rx] = make_channel<Cmd>();
    samples_ = sample_tx;
    commands_ = std::move(command_tx);
    data_ = make_input_data_callback(audio_io::SampleFormat::F32, std::move(sample_tx), 1, eos_);
    if (detector) detector_ = std::make_shared<SharedDetector>(std::move(detector));
    RecorderCallbacks callbacks;
    callbacks.samples = std::make_shared<const SampleCallback>([this](const FrameVerdict& v) {
      std::lock_guard lock(verdicts_.mutex);
      if (v.is_silence())
        ++verdicts_.silence_markers;
      else
        verdicts_.kept.insert(verdicts_.kept.end(), v.kept.begin(), v.kept.end());
    });
    thread_ = std::thread([this, rx = std::move(sample_rx), crx = std::move(command_rx), callbacks, timings,
                           pace = std::move(pace), live_demand = std::move(live_demand)]() mutable {
      run_capture_loop(CaptureLoopInputs{16000, detector_, kShortHangover, kLongHangover, std::move(rx),
                                         std::move(crx), callbacks, eos_, std::chrono::steady_clock::now(), stop_,
                                         timings, std::move(pace), std::move(live_demand)});
    });
  }

  std::shared_ptr<ScriptedDetector::Record> record_ = std::make_shared<ScriptedDetector::Record>();
  std::shared_ptr<SharedDetector> detector_;
  std::shared_ptr<std::atomic<bool>> eos_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  Sender<AudioChunk> samples_;
  Sender<Cmd> commands_;
  audio_io::InputDataCallback data_;
  Verdicts verdicts_;
  int next_ = 1;
  std::thread thread_;
};

TEST(CaptureLoop, RecordingStartsWithThreeHundredMillisecondsOfPreRoll) {
  LogCapture logs;
  Loop loop;
  loop.deliver_ramp(16000);  // 1 s idle
  loop.start(0);
  loop.deliver_ramp(100);    // the block in flight
  auto recording = loop.stop();
  EXPECT_TRUE(logs.has("pre-roll: prepended 300.0ms captured before Cmd::Start"));
  // Idle frames hold 1…15840; the last ten start at sample 11041; then the 160
  // samples of the partial frame and the 100 of the block follow without a gap.
  ASSERT_EQ(recording.size(), 5280U);
  for (std::size_t i : {std::size_t{0}, std::size_t{4799}, std::size_t{4800}, std::size_t{5059}})
    EXPECT_FLOAT_EQ(recording[i], static_cast<float>(11041 + i) * 1e-5F) << i;
  EXPECT_EQ(recording[5060], 0.0F) << "the last frame is completed with zeros";
}

TEST(CaptureLoop, StartBeforeAFullIdleFrameReplaysNothingAndDropsThePartialFrame) {
  LogCapture logs;
  Loop loop(false);
  loop.deliver_ramp(200);
  loop.start(0);
  loop.deliver_ramp(480);
  auto recording = loop.stop();
  EXPECT_FALSE(logs.has("pre-roll"));
  ASSERT_EQ(recording.size(), 480U);
  EXPECT_FLOAT_EQ(recording[0], 201 * 1e-5F);
}

TEST(CaptureLoop, SecondStartDiscardsWhatWasRecorded) {
  Loop loop(false);
  loop.start(0);
  loop.deliver_ramp(960);
  loop.start(0);
  loop.deliver_ramp(480);
  auto recording = loop.stop();
  ASSERT_EQ(recording.size(), 480U);
  EXPECT_FLOAT_EQ(recording[0], 961 * 1e-5F);
}

TEST(CaptureLoop, ShortRecordingIsCompletedToAWholeFrame) {
  Loop loop;
  loop.start(0);
  loop.deliver(std::vector<float>(1000, 0.01F));
  EXPECT_EQ(loop.stop().size(), 1440U);
}

TEST(CaptureLoop, VadModeChoosesDetectionAndHangover) {
  Loop loop;
  loop.start(0);
  loop.deliver(std::vector<float>(4800, 0.01F));  // the scripted detector calls this noise
  EXPECT_EQ(loop.stop().size(), 4800U);
  EXPECT_EQ(loop.verdicts().silence_markers, 0U);
  EXPECT_TRUE(loop.detector_record().hangovers.empty());

  loop.start(2);
  loop.deliver(std::vector<float>(4800, 0.01F));
  EXPECT_EQ(loop.stop().size(), 0U);
  EXPECT_EQ(loop.verdicts().silence_markers, 10U);
  EXPECT_EQ(loop.detector_record().hangovers, std::vector<unsigned>{55});

  loop.start(1);
  loop.deliver(std::vector<float>(960, 0.7F));  // voiced
  EXPECT_EQ(loop.stop().size(), 960U);
  EXPECT_EQ(loop.detector_record().hangovers.back(), 15U);
  EXPECT_EQ(loop.detector_record().resets, 2);
}

TEST(CaptureLoop, StopWithoutEndOfStreamRepliesAfterTheDrainLimit) {
  LogCapture logs;
  Loop loop(true, CaptureLoopTimings{200ms, 150ms});
  loop.start(0);
  loop.deliver(std::vector<float>(480, 0.01F));
  const auto asked = std::chrono::steady_clock::now();
  auto recording = loop.stop(false);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 150ms);
  EXPECT_EQ(recording.size(), 480U);
  EXPECT_EQ(logs.count("Timed out waiting for EndOfStream from audio callback"), 1U);
}

TEST(CaptureLoop, ProbeCollectsIdleFramesThroughTheDetectorOnly) {
  Loop loop;
  loop.command(Cmd{Cmd::ProbeBegin{}});
  loop.deliver(std::vector<float>(960, 0.7F));  // voiced
  loop.deliver(std::vector<float>(480, 0.01F));  // noise
  auto probe = loop.probe_end();
  EXPECT_FALSE(probe.busy);
  ASSERT_EQ(probe.samples.size(), 960U);
  EXPECT_EQ(probe.samples[0], 0.7F) << "probe frames are not levelled";
  EXPECT_TRUE(loop.verdicts().kept.empty()) << "probe frames never reach the sample callback";
  EXPECT_EQ(loop.detector_record().hangovers, std::vector<unsigned>{15});
}

TEST(CaptureLoop, ProbeAndRecordingMarkTheProbeBusy) {
  Loop loop;
  loop.start(0);
  loop.command(Cmd{Cmd::ProbeBegin{}});
  loop.deliver(std::vector<float>(480, 0.7F));
  auto during = loop.probe_end();
  EXPECT_TRUE(during.busy);
  EXPECT_TRUE(during.samples.empty());
  loop.stop();

  loop.command(Cmd{Cmd::ProbeBegin{}});
  loop.deliver(std::vector<float>(480, 0.7F));
  loop.start(0);
  loop.deliver(std::vector<float>(480, 0.7F));
  auto interrupted = loop.probe_end();
  EXPECT_TRUE(interrupted.busy);
  EXPECT_EQ(interrupted.samples.size(), 480U) << "what was kept before the Start";
}

TEST(CaptureLoop, CommandsOfOneTurnRunInOrderBeforeItsBlock) {
  struct Case {
    bool start_first;
    std::size_t first_reply;   // the Stop of the turn takes the turn's block either way
    std::size_t second_reply;  // what a later block and Stop find: recording only after "stop, start"
  };
  for (const auto& c : {Case{true, 480, 0}, Case{false, 480, 480}}) {
    SCOPED_TRACE(c.start_first ? "start, stop" : "stop, start");
    // A loop that only turns when a block arrives, so both commands and the
    // block surely meet in one turn.
    Loop loop(false, CaptureLoopTimings{10s, 2s});
    auto [tx, rx] = make_channel<Samples>();
    if (c.start_first) loop.start(0);
    loop.command(Cmd{Cmd::Stop{std::move(tx)}});
    if (!c.start_first) loop.start(0);
    loop.packet(std::vector<float>(480, 0.25F));
    const auto first = loop.await_stop_reply(rx);
    EXPECT_EQ(first.size(), c.first_reply);
    EXPECT_TRUE(std::ranges::all_of(first, [](float s) { return s == 0.25F; }));
    loop.deliver(std::vector<float>(480, 0.5F));
    auto second = loop.stop();
    EXPECT_EQ(second.size(), c.second_reply);
    EXPECT_TRUE(std::ranges::all_of(second, [](float s) { return s == 0.5F; }));
  }
}

TEST(CaptureLoop, RaisedStopFlagEndsTheLoopWithoutHandlingQueuedCommands) {
  Loop loop;
  loop.settle();
  loop.stop_flag()->store(true);
  auto [tx, rx] = make_channel<Samples>();
  loop.command(Cmd{Cmd::Stop{std::move(tx)}});
  auto reply = rx.recv_for(2s);
  EXPECT_FALSE(reply);
  EXPECT_EQ(reply.error, RecvError::Disconnected) << "the loop ended and dropped the command";
}

TEST(CaptureLoop, AFrameKeptOnADetectorErrorIsNotHandedOutAgainAtTheNextOnset) {
  auto inner = std::make_unique<ScriptedDetector>();
  // Two noise frames, a frame the detector fails on (kept as speech), then
  // the two voiced frames of an onset.
  inner->answers = {false, false, fail("model broke"), true, true};
  Loop loop(std::make_unique<SmoothedVad>(std::move(inner), 15, 15, 2));
  loop.start(1);
  loop.deliver_ramp(5 * 480);
  auto recording = loop.stop();
  // Frame k holds the samples numbered k × 480 + 1 on: the recording holds
  // frames 2 to 4, each once and in order; the noise before the kept frame
  // cannot come after it any more.
  ASSERT_EQ(recording.size(), 3U * 480);
  for (std::size_t i = 0; i < recording.size(); ++i)
    ASSERT_FLOAT_EQ(recording[i], static_cast<float>(961 + i) * 1e-5F) << i;
  std::lock_guard lock(loop.verdicts().mutex);
  EXPECT_EQ(loop.verdicts().kept, recording) << "the live feed got the same frames";
}

TEST(CaptureLoop, StrayEndOfStreamIsIgnored) {
  Loop loop(false);
  loop.start(0);
  loop.deliver(std::vector<float>(480, 0.1F));
  loop.send_end_of_stream();
  loop.settle();
  loop.deliver(std::vector<float>(480, 0.1F));
  EXPECT_EQ(loop.stop().size(), 960U);
}

// Whoever hears the audio as it comes keeps the stream live: a recording and
// a probe at once, an outside listener while it says so; nobody for the idle
// spell relaxes it.
TEST(CaptureLoop, TheStreamIsLiveWhileAnyoneListensAndRelaxedAfterAnIdleSpell) {
  struct Paces {
    std::mutex mutex;
    std::vector<bool> told;
    std::size_t size() {
      std::lock_guard lock(mutex);
      return told.size();
    }
    bool last() {
      std::lock_guard lock(mutex);
      return told.back();
    }
  };
  auto paces = std::make_shared<Paces>();
  auto preview = std::make_shared<std::atomic<bool>>(false);
  CaptureLoopTimings timings;
  timings.relax_after = 50ms;
  Loop loop(
      timings,
      [paces](bool live) {
        std::lock_guard lock(paces->mutex);
        paces->told.push_back(live);
      },
      [preview] { return preview->load(); });
  const std::vector<float> block(480, 0.1F);
  auto relaxed_after = [&](auto&& listen, auto&& stop_listening) {
    const auto told = paces->size();
    listen();
    loop.deliver(block);
    EXPECT_EQ(paces->size(), told + 1) << "told at once";
    EXPECT_TRUE(paces->last());
    const auto since = std::chrono::steady_clock::now();
    stop_listening();
    while (paces->size() == told + 1) loop.deliver(block);
    EXPECT_GE(std::chrono::steady_clock::now() - since, timings.relax_after) << "not before the idle spell";
    EXPECT_FALSE(paces->last());
  };
  while (paces->size() == 0) loop.deliver(block);
  EXPECT_FALSE(paces->last()) << "a stream nobody listens to is relaxed";
  {
    SCOPED_TRACE("recording");
    relaxed_after([&] { loop.start(0); }, [&] { loop.stop(); });
  }
  {
    SCOPED_TRACE("probe");
    relaxed_after([&] { loop.command(Cmd{Cmd::ProbeBegin{}}); }, [&] { (void)loop.probe_end(); });
  }
  {
    SCOPED_TRACE("level preview");
    relaxed_after([&] { preview->store(true); }, [&] { preview->store(false); });
  }
}

// On a relaxed stream the first block after a probe begins is a long packet
// of audio from before it: the microphone check must not judge that.
TEST(CaptureLoop, AProbeBegunOnARelaxedStreamLeavesOutTheAudioHeardBeforeIt) {
  auto relaxed = std::make_shared<std::atomic<bool>>(false);
  CaptureLoopTimings timings;
  timings.relax_after = 0ms;
  Loop loop(timings, [relaxed](bool live) { relaxed->store(!live); }, {});
  while (!relaxed->load()) loop.deliver(std::vector<float>(480, 0.0F));
  loop.command(Cmd{Cmd::ProbeBegin{}});
  loop.deliver(std::vector<float>(6400, 0.5F));  // 400 ms heard before the probe
  loop.deliver(std::vector<float>(480, 0.25F));
  const auto probe = loop.probe_end();
  EXPECT_EQ(probe.samples.size(), 480U);
  EXPECT_LE(std::count(probe.samples.begin(), probe.samples.end(), 0.5F), 160)
      << "only the partial frame left by the long packet";
}

}  // namespace
}  // namespace parlavo::audio_toolkit
