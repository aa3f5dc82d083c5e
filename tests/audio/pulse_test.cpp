#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <span>
#include <thread>

#include "audio_io/pulse/pulse_host.hpp"
#include "audio_io/pulse/pulse_stream.hpp"
#include "audio_toolkit/audio/recorder.hpp"
#include "audio_toolkit/vad/silero_vad.hpp"
#include "runtime/resources.hpp"
#include "test_support.hpp"

namespace parlavo::audio_toolkit {
namespace {

using namespace std::chrono_literals;
using audio_io::DataFlow;
using audio_io::SampleFormat;
using audio_test::LogCapture;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// 48 kHz mono floats as the pipe sources' stereo s16 PCM.
std::vector<std::int16_t> to_pcm(const std::vector<float>& mono_48k) {
  std::vector<std::int16_t> stereo;
  stereo.reserve(mono_48k.size() * 2);
  for (float s : mono_48k) {
    auto v = static_cast<std::int16_t>(std::clamp(s, -1.0F, 1.0F) * 32767.0F);
    stereo.push_back(v);
    stereo.push_back(v);
  }
  return stereo;
}

// A pipe microphone of the test's own (48 kHz stereo s16), so tests that run
// at the same time never share a FIFO; unloaded at the end unless gone already.
class PipeMic {
 public:
  explicit PipeMic(const std::string& name) : name_(name) {
    static std::atomic<int> counter{0};
    const std::string id = "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    fifo_ = std::string(std::getenv("PARLAVO_TEST_PULSE_DIR")) + "/" + id + ".fifo";
    module_ = run("pactl load-module module-pipe-source source_name=" + id + " file=" + fifo_ +
                  " format=s16le rate=48000 channels=2 source_properties=device.description=" + name);
    while (!module_.empty() && module_.back() == '\n') module_.pop_back();
  }
  ~PipeMic() { unload(); }
  void unload() {
    stop_feeding();
    if (!module_.empty()) run("pactl unload-module " + module_);
    module_.clear();
  }

  // Plays `mono_48k` into the source, then keeps it delivering silence in
  // real time like a live microphone until the feeding stops.
  void play(const std::vector<float>& mono_48k) {
    feed(to_pcm(mono_48k), [](std::span<std::int16_t> chunk) { std::ranges::fill(chunk, 0); });
  }

  // Delivers in real time stereo frames whose value counts up by one from
  // frame to frame (wrapping), so any lost or repeated frame shows.
  void play_counter() {
    feed({}, [n = std::uint16_t{0}](std::span<std::int16_t> chunk) mutable {
      for (std::size_t i = 0; i + 1 < chunk.size(); i += 2, ++n) chunk[i] = chunk[i + 1] = static_cast<std::int16_t>(n);
    });
  }

  // Delivers in real time a 1 ms pulse every 100 ms and silence between, so
  // any lost or repeated audio shows as a changed spacing of the pulses.
  void play_pulses() {
    feed({}, [n = std::size_t{0}](std::span<std::int16_t> chunk) mutable {
      for (std::size_t i = 0; i + 1 < chunk.size(); i += 2, ++n)
        chunk[i] = chunk[i + 1] = n % 4800 < 48 ? std::int16_t{16000} : std::int16_t{0};
    });
  }

  // Writes `burst` at once, then a 10 ms chunk of `live` every 10 ms.
  void feed(std::vector<std::int16_t> burst, std::function<void(std::span<std::int16_t>)> live) {
    stop_feeding();
    feeding_ = true;
    feeder_ = std::thread([this, pcm = std::move(burst), live = std::move(live)] {
      std::signal(SIGPIPE, SIG_IGN);
      const int fd = ::open(fifo_.c_str(), O_WRONLY);
      if (fd < 0) return;
      const auto* bytes = reinterpret_cast<const char*>(pcm.data());
      std::size_t left = pcm.size() * sizeof(std::int16_t);
      while (left > 0 && feeding_) {
        auto n = ::write(fd, bytes, left);
        if (n <= 0) break;
        bytes += n;
        left -= static_cast<std::size_t>(n);
      }
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      std::vector<std::int16_t> chunk(2 * 480);  // 10 ms: under PIPE_BUF, so written whole or not at all
      bool written = true;
      auto next = std::chrono::steady_clock::now();
      while (feeding_) {
        if (written) live(chunk);  // a chunk the pipe could not take yet is offered again
        written = ::write(fd, chunk.data(), chunk.size() * sizeof(std::int16_t)) >= 0;
        if (!written && errno != EAGAIN) break;
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }
  void stop_feeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }
  bool loaded() const { return !module_.empty(); }
  const std::string& fifo() const { return fifo_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string fifo_;
  std::string module_;
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

// Debian's recording of "go forward ten meters" (16 kHz mono), at 48 kHz.
std::vector<float> speech_48k() {
  std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  std::vector<float> out;
  std::int16_t s = 0, previous = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) {
    for (int k = 1; k <= 3; ++k) out.push_back((previous + (s - previous) * k / 3.0F) / 32768.0F);
    previous = s;
  }
  return out;
}

std::optional<audio_io::Device> microphone(audio_io::Host& host, const std::string& name) {
  auto devices = host.input_devices();
  if (!devices) return std::nullopt;
  for (auto& d : *devices)
    if (d.name().value_or("") == name) return d;
  return std::nullopt;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override { PARLAVO_REQUIRE_PULSE(); }

  // Counts what a recording hands to the sample callback: kept samples, and
  // all samples including those of withheld frames.
  void count_verdicts(AudioRecorder& recorder) {
    recorder.with_sample_callback([kept = kept_, processed = processed_](const FrameVerdict& v) {
      *kept += v.kept.size();
      *processed += v.is_silence() ? v.silence : v.kept.size();
    });
  }

  std::shared_ptr<audio_io::Host> host_ = audio_io::make_pulse_host();
  std::shared_ptr<std::atomic<std::size_t>> kept_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<std::size_t>> processed_ = std::make_shared<std::atomic<std::size_t>>(0);
};

TEST_F(Pulse, ListsMicrophonesAndSpeakersButNoMonitors) {
  auto inputs = host_->input_devices();
  ASSERT_TRUE(inputs) << inputs.error().message();
  std::vector<std::string> names;
  for (auto& d : *inputs) names.push_back(d.name().value_or("?"));
  EXPECT_NE(std::ranges::find(names, "2- Pipe Mic"), names.end());
  for (const auto& n : names) EXPECT_EQ(n.find("Monitor"), std::string::npos) << n;
  auto outputs = host_->output_devices();
  ASSERT_TRUE(outputs);
  ASSERT_FALSE(outputs->empty());
  EXPECT_EQ(*host_->default_output_device()->name(), "Speakers");
  EXPECT_EQ(*host_->default_input_device()->name(), "2- Pipe Mic");

  auto mic = host_->default_input_device();
  auto config = mic->default_input_config();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, (audio_io::SupportedStreamConfig{2, 48000, SampleFormat::I16}));
  auto preferred = preferred_input_config(*mic);
  EXPECT_EQ(preferred->sample_format, SampleFormat::F32);
}

// The one-exchange enumeration sees what the list and the default lookup see.
// Other tests add and remove microphones on the same server meanwhile: what
// both lists around the enumeration hold, it holds too, and nothing that
// neither holds.
TEST_F(Pulse, EnumeratingInputsAgreesWithTheListAndTheDefault) {
  PipeMic mic("EnumMic");
  ASSERT_TRUE(mic.loaded());
  auto names = [](const std::vector<audio_io::Device>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices) out.push_back(d.name().value_or("?"));
    return out;
  };
  auto before = host_->input_devices();
  ASSERT_TRUE(before);
  auto found = host_->enumerate_inputs();
  ASSERT_TRUE(found) << found.error().message();
  auto after = host_->input_devices();
  ASSERT_TRUE(after);
  const auto shown = names(found->devices);
  const auto earlier = names(*before);
  const auto later = names(*after);
  const auto in = [](const std::vector<std::string>& list, const std::string& name) {
    return std::ranges::find(list, name) != list.end();
  };
  for (const auto& name : earlier) {
    if (in(later, name)) {
      EXPECT_TRUE(in(shown, name)) << name << " is listed before and after, not enumerated";
    }
  }
  for (const auto& name : shown) {
    EXPECT_TRUE(in(earlier, name) || in(later, name)) << name << " is enumerated, listed neither before nor after";
  }
  EXPECT_TRUE(in(shown, "EnumMic"));
  ASSERT_TRUE(found->default_input);
  EXPECT_EQ(*found->default_input->name(), *host_->default_input_device()->name());
  EXPECT_EQ(found->default_input->data_flow(), DataFlow::Capture);
}

// The server's clients of one name, by index ("Client #12" blocks of `pactl list clients`).
std::vector<std::string> clients_named(const std::string& name) {
  const std::string listing = run("pactl list clients");
  const std::string marker = "Client #";
  std::vector<std::string> found;
  for (auto at = listing.find(marker); at != std::string::npos;) {
    const auto next = listing.find(marker, at + marker.size());
    const std::string block = listing.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (block.find("application.name = \"" + name + "\"") != std::string::npos)
      found.push_back(block.substr(marker.size(), block.find('\n') - marker.size()));
    at = next;
  }
  return found;
}

// Makes the server drop one client's connection, as a restart drops them
// all, through a command-line socket of the test's own for the moment.
bool kill_client(const std::string& index) {
  const std::string socket_path =
      std::string(std::getenv("PARLAVO_TEST_PULSE_DIR")) + "/cli-" + std::to_string(::getpid());
  std::string module = run("pactl load-module module-cli-protocol-unix socket=" + socket_path);
  while (!module.empty() && module.back() == '\n') module.pop_back();
  if (module.empty()) return false;
  bool sent = false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string command = "kill-client " + index + "\n";
    sent = ::write(fd, command.data(), command.size()) == static_cast<ssize_t>(command.size());
    ::shutdown(fd, SHUT_WR);
    char buffer[512];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  if (fd >= 0) ::close(fd);
  run("pactl unload-module " + module);
  return sent;
}

// The host asks its questions on one kept connection, and each answer is the
// server's as it is now: a microphone plugged in or out shows in the very
// next enumeration, and once the server has dropped the connection (as a
// restart does) the next one is answered on a new connection.
TEST_F(Pulse, EnumerationsShareOneConnectionAndFollowTheServer) {
  audio_io::pulse::PulseOptions options;
  options.client_name = "Parlavo link test " + std::to_string(::getpid());
  auto host = audio_io::make_pulse_host(options);
  auto shown = [&host](const std::string& name) {
    auto found = host->enumerate_inputs();
    EXPECT_TRUE(found) << found.error().message();
    if (!found) return false;
    return std::ranges::any_of(found->devices, [&](const auto& d) { return d.name().value_or("") == name; });
  };
  EXPECT_TRUE(shown("2- Pipe Mic"));
  const auto first = clients_named(options.client_name);
  ASSERT_EQ(first.size(), 1U);

  {
    PipeMic mic("PluggedMic");
    ASSERT_TRUE(mic.loaded());
    EXPECT_TRUE(shown("PluggedMic"));
    mic.unload();
    EXPECT_FALSE(shown("PluggedMic"));
  }
  EXPECT_TRUE(host->default_input_device());
  EXPECT_EQ(clients_named(options.client_name), first);

  ASSERT_TRUE(kill_client(first.front()));
  EXPECT_TRUE(shown("2- Pipe Mic"));
  const auto second = clients_named(options.client_name);
  ASSERT_EQ(second.size(), 1U);
  EXPECT_NE(second, first);
}

TEST_F(Pulse, UnloadingTheSourceEndsTheStreamWithOneDeviceLoss) {
  PipeMic mic("LossMic");
  ASSERT_TRUE(mic.loaded());
  auto device = microphone(*host_, mic.name());
  ASSERT_TRUE(device);
  std::atomic<int> errors{0};
  std::atomic<int> after_error{0};
  std::mutex mutex;
  std::string text;
  auto stream = device->build_input_stream(
      {1, 16000}, SampleFormat::F32, false,
      [&](const audio_io::SampleBuffer&) {
        if (errors > 0) ++after_error;
      },
      [&](const audio_io::StreamError& e) {
        std::lock_guard lock(mutex);
        text = e.message();
        ++errors;
      });
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE(stream->play());
  mic.unload();
  for (int i = 0; i < 200 && errors == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(after_error, 0);
  EXPECT_EQ(text, "The requested device is no longer available. For example, it has been unplugged.");
  EXPECT_FALSE(stream->play());
  stream->close();
}

TEST_F(Pulse, ACaptureStreamChangesItsPaceWithoutLosingAFrame) {
  PipeMic mic("PacedMic");
  ASSERT_TRUE(mic.loaded());
  auto device = microphone(*host_, mic.name());
  ASSERT_TRUE(device);
  struct Heard {
    std::mutex mutex;
    std::vector<std::int16_t> frames;  // the left channel
    std::vector<std::size_t> packets;  // frames per packet
  };
  auto heard = std::make_shared<Heard>();
  auto stream = device->build_input_stream(
      {2, 48000}, SampleFormat::I16, false,
      [heard](const audio_io::SampleBuffer& buffer) {
        auto samples = buffer.as<std::int16_t>();
        std::lock_guard lock(heard->mutex);
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) heard->frames.push_back(samples[i]);
        heard->packets.push_back(samples.size() / 2);
      },
      [](const audio_io::StreamError&) {});
  ASSERT_TRUE(stream) << stream.error().message();
  mic.play_counter();
  ASSERT_TRUE(stream->play());
  auto packets = [&] {
    std::lock_guard lock(heard->mutex);
    return heard->packets.size();
  };
  // The packets of at least `frames` among those from the `from`th on.
  auto packets_of = [&](std::size_t from, std::size_t frames) {
    std::lock_guard lock(heard->mutex);
    return std::count_if(heard->packets.begin() + static_cast<std::ptrdiff_t>(std::min(from, heard->packets.size())),
                         heard->packets.end(), [frames](std::size_t n) { return n >= frames; });
  };
  ASSERT_TRUE(wait_until([&] { return packets() >= 20; }));
  EXPECT_EQ(packets_of(2, 4800), 0) << "live packets are short";

  const std::size_t relaxed = packets();
  ASSERT_TRUE(stream->set_pace(audio_io::StreamPace::Relaxed));
  ASSERT_TRUE(wait_until([&] { return packets_of(relaxed, 4800) >= 2; })) << "relaxed packets hold 100 ms or more";
  ASSERT_TRUE(stream->set_pace(audio_io::StreamPace::Live));
  const std::size_t switched = packets();
  // Live again: a run of short packets follows the backlog.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(heard->mutex);
    std::size_t run = 0;
    for (std::size_t i = switched; i < heard->packets.size(); ++i) run = heard->packets[i] < 2400 ? run + 1 : 0;
    return run >= 20;
  }));
  stream->close();
  mic.stop_feeding();

  std::lock_guard lock(heard->mutex);
  ASSERT_GT(heard->frames.size(), 4800U);
  std::size_t breaks = 0;
  for (std::size_t i = 1; i < heard->frames.size(); ++i)
    if (static_cast<std::uint16_t>(heard->frames[i] - heard->frames[i - 1]) != 1) ++breaks;
  EXPECT_EQ(breaks, 0U) << "every frame arrived once and in order";
}

TEST_F(Pulse, OutputStreamIsHeardOnTheSpeakersMonitor) {
  // Listen to what the speakers play through their monitor source.
  std::mutex mutex;
  std::vector<float> heard;
  audio_io::pulse::PulseStream::Setup listen;
  listen.device = "spk.monitor";
  listen.config = {1, 48000};
  listen.input = [&](const audio_io::SampleBuffer& buffer) {
    std::lock_guard lock(mutex);
    auto samples = buffer.as<float>();
    heard.insert(heard.end(), samples.begin(), samples.end());
  };
  auto monitor = audio_io::pulse::PulseStream::open(std::move(listen));
  ASSERT_TRUE(monitor) << monitor.error().message();
  ASSERT_TRUE((*monitor)->play());

  auto speakers = host_->default_output_device();
  ASSERT_TRUE(speakers);
  auto config = speakers->default_output_config();
  ASSERT_TRUE(config);
  std::size_t phase = 0;
  const std::uint16_t channels = config->channels;
  auto stream = speakers->build_output_stream(
      {channels, 48000}, SampleFormat::F32,
      [&phase, channels](const audio_io::MutableSampleBuffer& buffer) {
        auto out = buffer.as<float>();
        for (std::size_t i = 0; i + channels <= out.size(); i += channels, ++phase)
          for (std::size_t c = 0; c < channels; ++c)
            out[i + c] = 0.5F * static_cast<float>(std::sin(2 * 3.14159265 * 440 * phase / 48000.0));
      },
      [](const audio_io::StreamError&) {});
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE(stream->play());
  // An idle null sink renders ahead in long blocks, so the tone can take a
  // couple of seconds to reach its monitor, and more on a loaded machine:
  // the wait ends when the tone is heard, at 30 s only if it never is.
  const double expected = 0.5 / std::numbers::sqrt2;
  double level = 0.0;
  for (int i = 0; i < 600 && std::abs(level - expected) > 0.05; ++i) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    if (heard.size() > 4800) level = audio_test::rms(std::span<const float>(heard).last(4800));
  }
  stream->close();
  (*monitor)->close();
  EXPECT_NEAR(level, expected, 0.05) << "the tone came out at its level";
}

TEST_F(Pulse, RecorderTurnsThePipeMicrophoneInto16kMono) {
  LogCapture logs;
  PipeMic mic("RecorderMic");
  ASSERT_TRUE(mic.loaded());
  AudioRecorder recorder(host_);
  count_verdicts(recorder);
  auto device = microphone(*host_, mic.name());
  ASSERT_TRUE(device);
  ASSERT_TRUE(recorder.open(*device)) << "open failed";
  ASSERT_TRUE(recorder.start(0));
  const auto speech = speech_48k();
  mic.play(speech);
  const std::size_t speech_16k = speech.size() / 3;
  ASSERT_TRUE(wait_until([&] { return kept_->load() >= speech_16k; }));
  auto samples = recorder.stop();
  recorder.close();
  ASSERT_TRUE(samples) << samples.error().message;
  EXPECT_GE(samples->size(), speech_16k);
  EXPECT_GT(audio_test::rms(*samples), 0.01) << "the speech is in the recording";
  EXPECT_TRUE(logs.has("Capture stream opened; driver audio processing: left in place"));
  EXPECT_TRUE(logs.has("Format: F32"));
}

TEST_F(Pulse, VoiceActivityDetectionDropsLeadingSilence) {
  auto model = resolve_resource("models/silero_vad_v4.onnx");
  ASSERT_TRUE(model);
  auto detector = build_default_detector(*model);
  ASSERT_TRUE(detector) << detector.error().message;
  PipeMic mic("VadMic");
  ASSERT_TRUE(mic.loaded());
  AudioRecorder recorder(host_);
  recorder.with_vad(std::move(*detector));
  count_verdicts(recorder);
  ASSERT_TRUE(recorder.open(microphone(*host_, mic.name())));
  ASSERT_TRUE(recorder.start(1));
  std::vector<float> input(2 * 48000, 0.0F);  // 2 s of silence, then speech
  const auto speech = speech_48k();
  input.insert(input.end(), speech.begin(), speech.end());
  mic.play(input);
  ASSERT_TRUE(wait_until([&] { return processed_->load() >= input.size() / 3; })) << "the whole input was judged";
  auto samples = recorder.stop();
  recorder.close();
  ASSERT_TRUE(samples) << samples.error().message;
  EXPECT_LT(samples->size(), input.size() / 3 - 16000) << "most of the 2 s of silence is gone";
  EXPECT_GT(samples->size(), 16000U) << "the speech is kept";
  EXPECT_GT(audio_test::rms(*samples), 0.02);
}

// The positions of the pulses of `play_pulses` in 16 kHz audio: where each
// crosses half the loudest sample. A pulse is a plateau of 16 samples after
// resampling, and the recorder's gain may move while one passes, so its
// loudest sample can lie anywhere on it; its rising edge stays in place.
std::vector<std::size_t> pulse_positions(std::span<const float> audio) {
  float loudest = 0.0F;
  for (const float s : audio) loudest = std::max(loudest, std::abs(s));
  std::vector<std::size_t> at;
  if (loudest < 0.05F) return at;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    if (std::abs(audio[i]) < loudest / 2) continue;
    if (at.empty() || i - at.back() > 800) at.push_back(i);
  }
  return at;
}

TEST_F(Pulse, ARecordingOnARelaxedStreamStartsWithThePreRollAndNoGap) {
  LogCapture logs;
  PipeMic mic("RelaxedMic");
  ASSERT_TRUE(mic.loaded());
  RecorderTimings timings;
  timings.loop.relax_after = 400ms;  // the pre-roll is full by then
  AudioRecorder recorder(host_, timings);
  count_verdicts(recorder);
  auto levels = std::make_shared<std::atomic<int>>(0);
  recorder.with_level_callback([levels](std::vector<float>) { ++*levels; });
  mic.play_pulses();
  ASSERT_TRUE(recorder.open(microphone(*host_, mic.name())));

  // Two cases: right as the stream relaxes, and once relaxed packets came.
  for (const bool batch_arrived : {false, true}) {
    SCOPED_TRACE(batch_arrived ? "after a relaxed packet" : "as the stream relaxes");
    const auto relaxed_before = logs.count("capture stream relaxed to long packets while nobody listens");
    ASSERT_TRUE(wait_until([&] { return logs.count("capture stream relaxed") > relaxed_before; }));
    if (batch_arrived) {
      const int seen = levels->load();
      ASSERT_TRUE(wait_until([&] { return levels->load() > seen + 1; }));
    }
    kept_->store(0);
    const auto replayed_before = logs.count("pre-roll: prepended 300.0ms captured before Cmd::Start");
    ASSERT_TRUE(recorder.start(0));
    ASSERT_TRUE(wait_until([&] { return kept_->load() >= 16000; }));
    auto samples = recorder.stop();
    ASSERT_TRUE(samples) << samples.error().message;
    EXPECT_EQ(logs.count("pre-roll: prepended 300.0ms captured before Cmd::Start"), replayed_before + 1);
    const auto pulses = pulse_positions(*samples);
    ASSERT_GE(pulses.size(), 8U);
    EXPECT_LT(pulses.front(), 1600U + 4) << "the recording begins with the audio before the start";
    for (std::size_t i = 1; i < pulses.size(); ++i)
      EXPECT_NEAR(static_cast<double>(pulses[i] - pulses[i - 1]), 1600.0, 4.0) << "pulse " << i;
  }
  EXPECT_TRUE(logs.has("capture stream delivers short packets again"));
  recorder.close();
}

TEST_F(Pulse, UnloadingTheMicrophoneDuringARecordingIsReportedOnce) {
  LogCapture logs;
  PipeMic mic("GoneMic");
  ASSERT_TRUE(mic.loaded());
  RecorderTimings timings;
  timings.loop.drain_limit = 200ms;
  AudioRecorder recorder(host_, timings);
  count_verdicts(recorder);
  ASSERT_TRUE(recorder.open(microphone(*host_, mic.name())));
  ASSERT_TRUE(recorder.start(0));
  mic.play(std::vector<float>(48000, 0.2F));
  ASSERT_TRUE(wait_until([&] { return kept_->load() > 8000; }));
  mic.unload();
  ASSERT_TRUE(wait_until([&] { return logs.has("Stream error: "); }));
  auto samples = recorder.stop();
  recorder.close();
  ASSERT_TRUE(samples);
  EXPECT_GT(samples->size(), 8000U) << "what was recorded before the loss is kept";
  EXPECT_EQ(logs.count("Stream error: The requested device is no longer available. For example, it has been "
                       "unplugged."),
            1U);
}

}  // namespace
}  // namespace parlavo::audio_toolkit
