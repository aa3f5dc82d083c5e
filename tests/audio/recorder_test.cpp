/*
 * Exercises the microphone recorder against a fake audio host, so no sound hardware is needed. The
 * first tests cover the parts alone: picking a stream config, and the callback that turns device
 * packets into mono chunks or an end-of-stream marker. The rest drive a recorder through open,
 * start, stop and close while the test plays the device, delivering packets or failing the stream
 * by hand. Gates hold a build or a worker in place to force time-outs. A test that blocks a worker
 * must open its gate and wait for the stream to close before it ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio_io/fake/fake_host.hpp"
#include "audio_toolkit/audio/recorder.hpp"
#include "scripted_detector.hpp"
#include "test_support.hpp"

namespace parlavo::audio_toolkit {
namespace {

using namespace std::chrono_literals;
using audio_io::AudioError;
using audio_io::DataFlow;
using audio_io::SampleFormat;
using audio_io::SupportedConfigRange;
using audio_io::SupportedStreamConfig;
using audio_io::fake::FakeDeviceSpec;
using audio_io::fake::FakeHost;
using audio_io::fake::Gate;
using audio_test::LogCapture;

// Short limits, with room for slow sanitizer builds where a limit is not
// what the test is about.
constexpr RecorderTimings kFast{1000ms, 2000ms, 2000ms, CaptureLoopTimings{20ms, 300ms}};
// The expected messages below quote these numbers, 200 ms for an open and 300 ms for a stop or a
// close, so a change here must be made in those strings too.
constexpr RecorderTimings kImpatient{200ms, 300ms, 300ms, CaptureLoopTimings{20ms, 300ms}};

// Lowest and highest rate are the same, so a range matches exactly one rate. That lets a test
// offer 44100 alone and be sure that 48000 finds nothing.
std::vector<SupportedConfigRange> ranges(std::uint32_t rate, std::initializer_list<SampleFormat> formats) {
  std::vector<SupportedConfigRange> out;
  for (auto f : formats) out.push_back({2, rate, rate, f});
  return out;
}

// The default config is I16 while the ranges also offer F32. A stream that opens as F32 therefore
// shows that the ranges were consulted and the default was not simply taken.
FakeDeviceSpec mic(std::string id, std::string name) {
  FakeDeviceSpec spec;
  spec.id = std::move(id);
  spec.name = std::move(name);
  spec.mix = SupportedStreamConfig{2, 48000, SampleFormat::I16};
  spec.ranges = ranges(48000, {SampleFormat::I16, SampleFormat::F32});
  return spec;
}

// Keeps a fake stream's packets coming (empty ones, which carry no audio) so
// a Stop's drain sees the end-of-stream marker.
class Feeder {
 public:
  explicit Feeder(std::shared_ptr<audio_io::fake::FakeStream> stream) : stream_(std::move(stream)) {
    // The end-of-stream marker is sent from inside the data callback, so without further packets a
    // raised flag would go unnoticed and the drain would run into its time limit.
    thread_ = std::thread([this] {
      while (!done_) {
        stream_->deliver<float>({});
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  // The flag has to be set before the join, or the loop would never end. The join itself is
  // required because destroying a joinable std::thread terminates the program.
  ~Feeder() {
    done_ = true;
    thread_.join();
  }

 private:
  std::shared_ptr<audio_io::fake::FakeStream> stream_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Waits until an abandoned worker has closed its stream, so it is done
// before the test's process moves on.
void wait_closed(const std::shared_ptr<audio_io::fake::FakeStream>& stream) {
  // Gives up silently after about a second (500 rounds of 2 ms), so a stream that never closes
  // does not hang the run. A null stream skips the loop. The extra 20 ms lets the worker finish
  // what it does after closing.
  for (int i = 0; i < 500 && stream && !stream->closed(); ++i) std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(20ms);
}

TEST(PreferredInputConfig, ChoosesTheBestFormatAtTheDefaultRate) {
  struct Case {
    std::vector<SupportedConfigRange> listed;
    SampleFormat expected;
  };
  // F32 wins over I16, and I32 wins over U8. In the last case the only range is at 44100, so the
  // device's own default, I16 at 48000, is used and the fallback is logged.
  const Case cases[] = {
      {ranges(48000, {SampleFormat::I16, SampleFormat::F32}), SampleFormat::F32},
      {ranges(48000, {SampleFormat::I32, SampleFormat::U8}), SampleFormat::I32},
      {ranges(44100, {SampleFormat::F32}), SampleFormat::I16},  // nothing at 48000: the default
  };
  for (const auto& c : cases) {
    LogCapture logs;
    FakeHost host;
    auto spec = mic("m", "Mic");
    spec.ranges = c.listed;
    host.add_device(spec);
    auto config = preferred_input_config(host.device("m"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->sample_format, c.expected);
    EXPECT_EQ(config->sample_rate, 48000U);
    if (c.expected == SampleFormat::I16) {
      EXPECT_TRUE(logs.has("No supported config matched device default rate 48000, using default config"));
    }
  }
}

TEST(InputDataCallback, DownmixesAndConverts) {
  auto [tx, rx] = make_channel<AudioChunk>();
  auto eos = std::make_shared<std::atomic<bool>>(false);
  auto stereo = make_input_data_callback(SampleFormat::I16, tx, 2, eos);
  // Two channels make the frames (-32768, 0) and (16384, 16384). Scaled by 32768 and averaged they
  // give (-1 + 0) / 2 = -0.5 and (0.5 + 0.5) / 2 = 0.5. The fifth value is half a frame and is
  // dropped.
  const std::int16_t packet[] = {-32768, 0, 16384, 16384, 99};
  stereo(audio_io::SampleBuffer{packet, 5, SampleFormat::I16});
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<Samples>(got.value->value), (Samples{-0.5F, 0.5F}));

  auto mono_u8 = make_input_data_callback(SampleFormat::U8, tx, 1, eos);
  // Unsigned bytes are centred on 128: 128 becomes 0, 0 becomes -1, and 255 becomes 127 / 128,
  // just short of full scale.
  const std::uint8_t bytes[] = {128, 0, 255};
  mono_u8(audio_io::SampleBuffer{bytes, 3, SampleFormat::U8});
  EXPECT_EQ(std::get<Samples>(rx.try_recv().value->value), (Samples{0.0F, -1.0F, 127.0F / 128.0F}));
}

TEST(InputDataCallback, SendsOneEndOfStreamPerRaising) {
  auto [tx, rx] = make_channel<AudioChunk>();
  auto eos = std::make_shared<std::atomic<bool>>(true);
  auto callback = make_input_data_callback(SampleFormat::F32, tx, 1, eos);
  const float one = 0.5F;
  // With the flag already up, the first packet yields the marker and the next two yield nothing:
  // their audio is discarded and the marker is not repeated.
  for (int i = 0; i < 3; ++i) callback(audio_io::SampleBuffer{&one, 1, SampleFormat::F32});
  // Lowering the flag lets audio through again and re-arms the marker, so the next raising sends a
  // second one. The sequence is marker, samples, marker.
  eos->store(false);
  callback(audio_io::SampleBuffer{&one, 1, SampleFormat::F32});
  eos->store(true);
  callback(audio_io::SampleBuffer{&one, 1, SampleFormat::F32});
  std::vector<bool> kinds;
  while (auto m = rx.try_recv()) kinds.push_back(m.value->is_end_of_stream());
  EXPECT_EQ(kinds, (std::vector<bool>{true, false, true}));
}

// Start and stop report an error when nothing is open, but a probe succeeds with no samples and
// not busy, so a caller can probe without checking for an open stream first.
TEST(AudioRecorder, ClosedHandleRefusesRecordingsButAnswersProbes) {
  AudioRecorder recorder(std::make_shared<FakeHost>(), kFast);
  EXPECT_EQ(recorder.start(1).error().message, "no microphone stream is open");
  EXPECT_EQ(recorder.stop().error().message, "no microphone stream is open");
  EXPECT_TRUE(recorder.probe_begin());
  auto probe = recorder.probe_end();
  ASSERT_TRUE(probe);
  EXPECT_TRUE(probe->samples.empty());
  EXPECT_FALSE(probe->busy);
}

TEST(AudioRecorder, NoDeviceAndNoDefaultIsNotFound) {
  AudioRecorder recorder(std::make_shared<FakeHost>(), kFast);
  auto opened = recorder.open(std::nullopt);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OpenError::Kind::NotFound);
  EXPECT_EQ(opened.error().message, "No input device found");
}

TEST(AudioRecorder, RecordsThroughTheWholeChainAtSixteenKilohertz) {
  LogCapture logs;
  auto host = std::make_shared<FakeHost>();
  host->add_device(mic("m", "Desk Mic"));
  host->set_default(DataFlow::Capture, "m");
  // Declared before the recorder so that it outlives the callback holding a reference to it. It is
  // read only after the stop has returned the samples.
  std::vector<std::size_t> kept;
  AudioRecorder recorder(host, kFast);
  recorder.with_sample_callback([&](const FrameVerdict& v) { kept.push_back(v.kept.size()); });
  ASSERT_TRUE(recorder.open(std::nullopt));
  auto stream = host->last_stream();
  EXPECT_EQ(stream->format, SampleFormat::F32);
  EXPECT_EQ(stream->config.channels, 2);
  EXPECT_TRUE(logs.has("Using device: Desk Mic\nSample rate: 48000\nChannels: 2\nFormat: F32"));

  ASSERT_TRUE(recorder.start(0));
  auto tone = audio_test::sine(440, 48000, 2 * 48000, 0.3);  // 1 s of stereo frames
  // 960 floats are 480 stereo frames, or 10 ms per packet.
  for (std::size_t at = 0; at < tone.size(); at += 960)
    stream->deliver<float>(std::span<const float>(tone).subspan(at, 960));
  // Started once the whole tone is in, so the empty packets follow the audio, and before the stop,
  // whose drain needs a packet to carry the marker.
  Feeder feeder(stream);
  auto samples = recorder.stop();
  ASSERT_TRUE(samples) << samples.error().message;
  EXPECT_GE(samples->size(), 16000U);
  // One second is 16000 samples at 16 kHz. Padding the last resampler block and the last frame may
  // add to that, and two frames of 480 are allowed for it.
  EXPECT_LE(samples->size(), 16000U + 2 * 480);
  // The callback runs once for each 480-sample frame, and here the result holds as many frames as
  // there were calls.
  EXPECT_EQ(kept.size() * 480, samples->size());
  EXPECT_TRUE(logs.has("Recording session using input device: Desk Mic"));
  EXPECT_TRUE(logs.has("input gain: "));
  recorder.close();
  EXPECT_TRUE(stream->closed());
}

TEST(AudioRecorder, SecondOpenKeepsTheFirstDevice) {
  auto host = std::make_shared<FakeHost>();
  host->add_device(mic("a", "A"));
  host->add_device(mic("b", "B"));
  AudioRecorder recorder(host, kFast);
  ASSERT_TRUE(recorder.open(host->device("a")));
  // Opening while a stream is already open reports success but ignores the device passed in. The
  // build count of 1 shows that no second stream was made, not even briefly.
  ASSERT_TRUE(recorder.open(host->device("b")));
  EXPECT_EQ(*recorder.device()->name(), "A");
  EXPECT_EQ(host->build_count(), 1);
}

TEST(AudioRecorder, HangingOpenTimesOutAndAnotherDeviceStillOpens) {
  LogCapture logs;
  auto host = std::make_shared<FakeHost>();
  auto gate = std::make_shared<Gate>();
  auto stuck = mic("stuck", "Stuck");
  // The gate blocks the build inside the fake host, so the open can only end by its own 200 ms
  // limit.
  stuck.build_gate = gate;
  host->add_device(stuck);
  host->add_device(mic("ok", "Fine"));
  AudioRecorder recorder(host, kImpatient);
  auto opened = recorder.open(host->device("stuck"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, OpenError::Kind::TimedOut);
  EXPECT_EQ(opened.error().message, "Microphone did not start within 200ms");
  EXPECT_TRUE(logs.has("Opening the microphone stream did not finish within 200ms; giving up on this attempt"));
  // The recorder is not wedged by the abandoned open. On a starved machine
  // a good device may miss the 200 ms too, so a timed-out attempt is tried
  // again; a wedged recorder would time out every time.
  auto fine = recorder.open(host->device("ok"));
  for (int attempt = 1; attempt < 10 && !fine && fine.error().kind == OpenError::Kind::TimedOut; ++attempt)
    fine = recorder.open(host->device("ok"));
  EXPECT_TRUE(fine) << fine.error().message;
  recorder.close();
  gate->open();  // the abandoned worker finds its stop flag and ends
  // The stuck build yields its stream only once the gate is open, so the test waits for it to
  // appear beside the good one before looking for it in the list.
  ASSERT_TRUE(host->wait_for_streams(2, 2s));
  for (const auto& stream : host->streams())
    if (stream->device_id == "stuck") wait_closed(stream);
}

// The kind of a failed open comes from the device layer's error kind; the
// words of its message play no part.
TEST(AudioRecorder, OpenFailuresKeepTheDeviceLayersKind) {
  struct Case {
    AudioError build_error;
    OpenError::Kind kind;
  };
  // The first and third cases carry the same text but come from different error kinds, and they
  // must end as PermissionDenied and Other. Matching on the words would make them equal.
  const Case cases[] = {
      {AudioError::permission_denied("permission denied by the sound server (Access denied)"),
       OpenError::Kind::PermissionDenied},
      {AudioError::device_not_available(), OpenError::Kind::NotFound},
      {AudioError::backend("permission denied by the sound server (Access denied)"), OpenError::Kind::Other},
      {AudioError::stream_config_not_supported(), OpenError::Kind::Other},
  };
  for (const auto& c : cases) {
    auto host = std::make_shared<FakeHost>();
    auto locked = mic("m", "Locked");
    locked.build_error = c.build_error;
    host->add_device(locked);
    AudioRecorder recorder(host, kFast);
    auto opened = recorder.open(host->device("m"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, c.kind) << c.build_error.message();
    EXPECT_EQ(opened.error().message, "Failed to build input stream: " + c.build_error.message());
  }
}

TEST(AudioRecorder, StaleCachedConfigIsReplacedByAFreshOne) {
  LogCapture logs;
  auto host = std::make_shared<FakeHost>();
  host->add_device(mic("m", "Mic"));
  AudioRecorder recorder(host, kFast);
  // Plants a config the device will refuse. The open tries it first, logs the failure once, then
  // chooses again from the ranges and stores F32 in place of I32.
  recorder.config_cache()->entry.emplace("Mic", SupportedStreamConfig{2, 48000, SampleFormat::I32});
  host->update_device("m", [](FakeDeviceSpec& s) { s.refused_formats = {SampleFormat::I32}; });
  ASSERT_TRUE(recorder.open(host->device("m")));
  EXPECT_EQ(logs.count("Cached stream config for device 'Mic' failed to open"), 1U);
  EXPECT_TRUE(logs.has("(cached=true)"));
  EXPECT_EQ(recorder.config_cache()->entry->second.sample_format, SampleFormat::F32);
  recorder.close();
}

// The cache holds a single entry keyed by device name. A failed open clears it even when the entry
// belongs to another device, and a device without a name has no key to be stored under.
TEST(AudioRecorder, FailedStartUpEmptiesTheCacheAndUnnamedDevicesAreNeverCached) {
  auto host = std::make_shared<FakeHost>();
  host->add_device(mic("a", "A"));
  auto broken = mic("b", "B");
  broken.build_error = AudioError::device_not_available();
  host->add_device(broken);
  auto nameless = mic("n", "");
  nameless.name.reset();
  host->add_device(nameless);
  AudioRecorder recorder(host, kFast);
  ASSERT_TRUE(recorder.open(host->device("a")));
  recorder.close();
  ASSERT_TRUE(recorder.config_cache()->entry);
  EXPECT_FALSE(recorder.open(host->device("b")));
  EXPECT_FALSE(recorder.config_cache()->entry) << "B's failure emptied A's entry";
  ASSERT_TRUE(recorder.open(host->device("n")));
  EXPECT_FALSE(recorder.config_cache()->entry);
  recorder.close();
  // Prewarming fills the cache without opening a stream, and follows the same rule: nothing is
  // stored for the unnamed device, while A gets its entry.
  recorder.prewarm_config(host->device("n"));
  EXPECT_FALSE(recorder.config_cache()->entry);
  recorder.prewarm_config(host->device("a"));
  EXPECT_EQ(recorder.config_cache()->entry->first, "A");
}

TEST(AudioRecorder, RefusedRawBuildWarnsOnceAndOpensNormally) {
  LogCapture logs;
  auto host = std::make_shared<FakeHost>();
  auto spec = mic("m", "Mic");
  // Only the raw build fails, so the recorder can fall back to an ordinary stream. The open
  // succeeds, and the one warning and the stream's raw flag tell that the request was not met.
  spec.raw_build_error = AudioError::backend("raw mode refused");
  host->add_device(spec);
  AudioRecorder recorder(host, kFast);
  recorder.set_raw_capture(true);
  ASSERT_TRUE(recorder.open(host->device("m")));
  EXPECT_EQ(logs.count("Recording past the driver's audio processing was requested, but the stream could not be "
                       "opened that way"),
            1U);
  EXPECT_FALSE(host->last_stream()->raw_capture);
  recorder.close();
}

TEST(AudioRecorder, StopOnAStuckWorkerGivesUpAndCloseStillCloses) {
  LogCapture logs;
  auto host = std::make_shared<FakeHost>();
  host->add_device(mic("m", "Mic"));
  auto gate = std::make_shared<Gate>();
  AudioRecorder recorder(host, kImpatient);
  // The gate is captured by value because the worker may still be waiting on it after the recorder
  // has given up on that worker.
  recorder.with_sample_callback([gate](const FrameVerdict&) { gate->wait(); });  // the worker hangs here
  ASSERT_TRUE(recorder.open(host->device("m")));
  ASSERT_TRUE(recorder.start(0));
  // 2048 floats are 1024 stereo frames, about 341 samples at 16 kHz. That is less than a
  // 480-sample frame, so the callback has a full frame to judge only once the remainder is padded.
  host->last_stream()->deliver<float>(std::vector<float>(2048, 0.1F));
  auto stopped = recorder.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "the recorder did not answer the stop in time (samples)");
  EXPECT_TRUE(logs.has("the recorder did not hand back its samples within 300ms"));
  // Close also runs into its limit, since the worker is still held, yet the handle must count as
  // closed afterwards. The worker is left to end by itself once the gate opens.
  recorder.close();
  EXPECT_FALSE(recorder.is_open());
  EXPECT_TRUE(logs.has("Closing the microphone stream (Mic) did not finish within 300ms"));
  gate->open();
  wait_closed(host->last_stream());
}

TEST(AudioRecorder, DeviceLossIsOneStreamErrorToldToTheOwnerAndTheStopIsStillAnswered) {
  LogCapture logs;
  auto host = std::make_shared<FakeHost>();
  host->add_device(mic("m", "Mic"));
  AudioRecorder recorder(host, kFast);
  std::vector<std::string> told;  // the fake fails the stream on this thread
  recorder.with_stream_failure_callback([&told](const std::string& error) { told.push_back(error); });
  ASSERT_TRUE(recorder.open(host->device("m")));
  ASSERT_TRUE(recorder.start(0));
  auto stream = host->last_stream();
  stream->deliver<float>(std::vector<float>(9600, 0.1F));
  // There are three states to tell apart: no object without a stream, an object without an error
  // while the stream is healthy, and an object with the message after a loss.
  ASSERT_TRUE(recorder.stream_failure());
  EXPECT_FALSE(recorder.stream_failure()->error());
  stream->fail(AudioError::device_not_available());
  // The second failure of the same stream must change nothing: the owner is told once and the log
  // has one line.
  stream->fail(AudioError::device_not_available());
  const std::string lost = "The requested device is no longer available. For example, it has been unplugged.";
  EXPECT_EQ(told, std::vector<std::string>{lost});
  EXPECT_EQ(recorder.stream_failure()->error(), lost);
  auto samples = recorder.stop();
  ASSERT_TRUE(samples);
  // 9600 floats are 4800 stereo frames, which make 1600 samples at 16 kHz. Filled up to whole
  // frames of 480 that is 4 * 480 = 1920.
  EXPECT_EQ(samples->size(), 1920U);  // 100 ms recorded, completed to whole frames
  EXPECT_EQ(logs.count("Stream error: " + lost), 1U);
  // No feeder runs here, so no packet can bring the marker after the loss. The drain ends by its
  // time limit and the audio recorded so far is still returned.
  EXPECT_TRUE(logs.has("Timed out waiting for EndOfStream from audio callback"));
  recorder.close();
  EXPECT_FALSE(recorder.stream_failure()) << "no stream, no fate";

  // A stream the handle gave up on is logged, but nobody is told.
  AudioRecorder impatient(host, kImpatient);
  auto entered = std::make_shared<Gate>();
  auto gate = std::make_shared<Gate>();
  impatient.with_sample_callback([entered, gate](const FrameVerdict&) {
    entered->open();
    gate->wait();
  });
  impatient.with_stream_failure_callback([&told](const std::string& error) { told.push_back(error); });
  ASSERT_TRUE(impatient.open(host->device("m")));
  ASSERT_TRUE(impatient.start(0));
  auto stuck = host->last_stream();
  // Unlike the shorter packet in the stuck-worker test, this one is long enough to fill a frame
  // during recording, so the worker enters the callback without a stop.
  stuck->deliver<float>(std::vector<float>(9600, 0.1F));
  entered->wait();  // the worker hangs in the callback
  impatient.close();
  stuck->fail(AudioError::device_not_available());
  EXPECT_EQ(told.size(), 1U);
  // The log count covers both recorders, one line each, while the list of told errors stays at the
  // single entry from the first.
  EXPECT_EQ(logs.count("Stream error: " + lost), 2U);
  gate->open();
  wait_closed(stuck);
}

}  // namespace
}  // namespace parlavo::audio_toolkit
