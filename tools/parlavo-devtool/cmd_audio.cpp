/*
 * Three sound commands for the shell: list the devices of the host from make_pulse_host, record a
 * microphone into a WAV file, and write a sound file into a FIFO as 16-bit PCM at real-time pace.
 * Parsing fills an options struct that register_audio_commands shares with the command's callback;
 * the callback then runs print_devices, record or feed. Each of these prints its own error to
 * standard error and returns 1, which the callback turns into CLI::RuntimeError. feed has
 * read_mono load, mix and resample the whole file before the first write, so nothing slow happens
 * between two chunks.
 */
#include <fcntl.h>
#include <sndfile.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "audio_io/pulse/pulse_host.hpp"
#include "audio_toolkit/audio/fft_resampler.hpp"
#include "audio_toolkit/audio/recorder.hpp"
#include "audio_toolkit/audio/utils.hpp"
#include "audio_toolkit/vad/silero_vad.hpp"
#include "commands.hpp"
#include "runtime/log.hpp"
#include "runtime/resources.hpp"

namespace parlavo::devtool {
namespace {

using audio_io::Device;

// The sink writes to standard error, which leaves standard output to the result line of record.
// spdlog's from_str answers a level name it does not know with off, so such a name silences the
// log.
void log_to_console(const std::string& level) {
  auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  sink->set_formatter(log::make_default_formatter());
  log::set_sinks({sink});
  log::set_level(spdlog::level::from_str(level));
}

int print_devices() {
  auto host = audio_io::make_pulse_host();
  for (auto flow : {audio_io::DataFlow::Capture, audio_io::DataFlow::Render}) {
    const bool capture = flow == audio_io::DataFlow::Capture;
    auto devices = capture ? host->input_devices() : host->output_devices();
    if (!devices) {
      std::fprintf(stderr, "devices: %s\n", devices.error().message().c_str());
      return 1;
    }
    // A host that cannot name its default device is no error here: the list is still printed, with
    // no entry marked.
    auto fallback = host->default_device(flow);
    const auto default_name = fallback ? fallback->name() : std::unexpected(audio_io::AudioError{});
    std::printf("%s:\n", capture ? "Microphones" : "Speakers");
    for (std::size_t i = 0; i < devices->size(); ++i) {
      auto name = (*devices)[i].name();
      // Default and list entry are matched by name, so two devices of the same name would both be
      // marked, and a device without a readable name is not.
      const bool is_default = name && default_name && *name == *default_name;
      std::printf("  %zu: %s%s\n", i, name ? name->c_str() : "Unknown", is_default ? " (default)" : "");
    }
  }
  return 0;
}

struct RecordOptions {
  std::string device;
  double seconds = 3.0;
  std::string out;
  bool vad = false;
  std::string log_level = "info";
};

// Three answers: an empty optional when no name was asked for, the first microphone with exactly
// that name, or an error. Microphones whose name cannot be read are passed over.
Result<std::optional<Device>> find_microphone(audio_io::Host& host, const std::string& wanted) {
  if (wanted.empty()) return std::optional<Device>{};
  auto devices = host.input_devices();
  if (!devices) return fail(devices.error().message());
  for (auto& device : *devices)
    if (auto name = device.name(); name && *name == wanted) return std::optional<Device>(device);
  return fail("no microphone is named '" + wanted + "'");
}

int record(const RecordOptions& options) {
  log_to_console(options.log_level);
  auto host = audio_io::make_pulse_host();
  auto device = find_microphone(*host, options.device);
  if (!device) {
    std::fprintf(stderr, "record: %s\n", device.error().message.c_str());
    return 1;
  }
  audio_toolkit::AudioRecorder recorder(host);
  if (options.vad) {
    auto model = resolve_resource("models/silero_vad_v4.onnx");
    // When the resource lookup fails, the same path is tried relative to the working directory.
    auto detector = audio_toolkit::build_default_detector(model ? *model : "models/silero_vad_v4.onnx");
    if (!detector) {
      std::fprintf(stderr, "record: %s\n", detector.error().message.c_str());
      return 1;
    }
    recorder.with_vad(std::move(*detector));
  }
  if (auto opened = recorder.open(*device); !opened) {
    std::fprintf(stderr, "record: %s\n", opened.error().message.c_str());
    return 1;
  }
  // The argument follows the same flag as with_vad above, so it is 1 only when a detector has been
  // attached.
  if (auto started = recorder.start(options.vad ? 1 : 0); !started) {
    std::fprintf(stderr, "record: %s\n", started.error().message.c_str());
    return 1;
  }
  // Only this thread sleeps; the recorder collects samples meanwhile and hands them over in
  // stop().
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  auto samples = recorder.stop();
  // Closed before the result is looked at, so that a failed stop() also leaves the recorder
  // closed.
  recorder.close();
  if (!samples) {
    std::fprintf(stderr, "record: %s\n", samples.error().message.c_str());
    return 1;
  }
  if (auto written = audio_toolkit::write_wav(options.out, *samples); !written) {
    std::fprintf(stderr, "record: %s\n", written.error().message.c_str());
    return 1;
  }
  // The length comes from the sample count, not from --seconds: 48000 samples print as 3.00 s.
  // With --vad it is the length of what was kept.
  std::printf("recorded %zu samples (%.2f s at 16 kHz) into %s\n", samples->size(),
              static_cast<double>(samples->size()) / 16000.0, options.out.c_str());
  return 0;
}

struct FeedOptions {
  std::string fifo;
  std::string file;
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;
  double lead = 0.0;
  double tail = 3.0;
};

// A sound file as mono floats at `rate`.
Result<std::vector<float>> read_mono(const std::string& path, std::uint32_t rate) {
  // libsndfile wants the format field zero when it opens a file for reading; the braces clear the
  // whole struct.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return fail(path + ": " + sf_strerror(nullptr));
  // Samples are interleaved by channel: 1000 stereo frames need 2000 floats.
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_readf_float(file, frames.data(), info.frames);
  sf_close(file);
  std::vector<float> mono(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0F;
    // Mono is the mean of the channels, which cannot leave their range: 0.5 and -0.1 give 0.2.
    for (int c = 0; c < info.channels; ++c) sum += frames[i * static_cast<std::size_t>(info.channels) + c];
    mono[i] = sum / static_cast<float>(info.channels);
  }
  if (static_cast<std::uint32_t>(info.samplerate) == rate) return mono;
  audio_toolkit::FftResampler resampler(static_cast<std::uint32_t>(info.samplerate), rate, 1024);
  // The resampler is fed blocks of exactly 1024, so the end is padded with zeros to a full block:
  // 3000 samples become 3072. Without this the last span would reach past the buffer.
  mono.resize((mono.size() + 1023) / 1024 * 1024, 0.0F);
  std::vector<float> out;
  for (std::size_t at = 0; at < mono.size(); at += 1024) {
    auto part = resampler.process(std::span<const float>(mono.data() + at, 1024));
    out.insert(out.end(), part.begin(), part.end());
  }
  // Collects what the resampler still holds after the last block; without it the end of the sound
  // would be missing.
  auto rest = resampler.flush();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Plays a file into a pipe microphone's FIFO in real time, as a microphone
// would deliver it: silence first, the file, then silence.
int feed(const FeedOptions& options) {
  auto mono = read_mono(options.file, options.rate);
  if (!mono) {
    std::fprintf(stderr, "feed: %s\n", mono.error().message.c_str());
    return 1;
  }
  std::vector<float> signal(static_cast<std::size_t>(options.lead * options.rate), 0.0F);
  signal.insert(signal.end(), mono->begin(), mono->end());
  signal.resize(signal.size() + static_cast<std::size_t>(options.tail * options.rate), 0.0F);
  // Like a microphone, the feed never waits for a reader: what the source
  // does not take in time is dropped.
  const int fd = ::open(options.fifo.c_str(), O_WRONLY | O_NONBLOCK);
  std::signal(SIGPIPE, SIG_IGN);  // a source that goes away ends the feed
  // A write-only, non-blocking open of a FIFO fails at once while nobody has it open for reading,
  // so the pipe source has to be running first.
  if (fd < 0) {
    std::fprintf(stderr, "feed: cannot open %s\n", options.fifo.c_str());
    return 1;
  }
  const std::size_t chunk = options.rate / 100;  // 10 ms
  std::vector<std::int16_t> pcm;
  std::size_t dropped_chunks = 0;
  auto next = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < signal.size(); at += chunk) {
    pcm.clear();
    for (std::size_t i = at; i < std::min(at + chunk, signal.size()); ++i)
      for (std::uint16_t c = 0; c < options.channels; ++c) pcm.push_back(audio_toolkit::wav_sample(signal[i]));
    // At 48000 Hz and 2 channels a full chunk is 480 frames, 960 samples, 1920 bytes. The count is
    // signed so that a write result of -1 compares as less below.
    const auto bytes = static_cast<ssize_t>(pcm.size() * sizeof(std::int16_t));
    const ssize_t written = ::write(fd, pcm.data(), static_cast<std::size_t>(bytes));
    // EAGAIN means the pipe is full: the chunk is counted as dropped and the feed goes on. Any
    // other error, such as EPIPE once the last reader is gone, ends the loop, and feed still
    // returns 0.
    if (written < 0 && errno != EAGAIN) break;
    if (written < bytes) ++dropped_chunks;
    // The deadline moves by fixed steps from the start time, so the time spent writing does not
    // add up to a drift.
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
  // What the source did not take is a gap in what the microphone heard: a
  // test whose recognition then differs says so.
  if (dropped_chunks > 0) {
    std::fprintf(stderr, "feed: the source did not take %zu of the 10 ms chunks (in full or in part)\n", dropped_chunks);
  }
  return 0;
}

}  // namespace

void register_audio_commands(CLI::App& app) {
  auto* devices = app.add_subcommand("devices", "List the microphones and speakers of the sound server");
  devices->callback([] {
    if (int rc = print_devices(); rc != 0) throw CLI::RuntimeError(rc);
  });

  // CLI11 writes into these fields while parsing, after this function has returned; the callback's
  // copy of the pointer keeps them alive until then.
  auto options = std::make_shared<RecordOptions>();
  auto* rec = app.add_subcommand("record", "Record from a microphone through the capture engine into a WAV file");
  rec->add_option("--device", options->device, "Microphone name (default: the system default)");
  rec->add_option("--seconds", options->seconds, "How long to record")->check(CLI::PositiveNumber);
  rec->add_option("--out", options->out, "WAV file to write (16 kHz mono 16-bit)")->required();
  rec->add_flag("--vad", options->vad, "Keep only the frames the voice-activity detector marks as speech");
  rec->add_option("--log-level", options->log_level, "trace, debug, info, warn or error");
  rec->callback([options] {
    if (int rc = record(*options); rc != 0) throw CLI::RuntimeError(rc);
  });

  auto feeding = std::make_shared<FeedOptions>();
  // Read before the command line is parsed, so --fifo overrides the environment.
  if (const char* fifo = std::getenv("PARLAVO_TEST_MIC_FIFO")) feeding->fifo = fifo;
  auto* fd = app.add_subcommand("feed", "Play a sound file into a pipe microphone's FIFO in real time");
  fd->add_option("file", feeding->file, "Sound file (any rate; mixed to mono)")->required()->check(CLI::ExistingFile);
  fd->add_option("--fifo", feeding->fifo, "FIFO of the pipe source (default: $PARLAVO_TEST_MIC_FIFO)");
  fd->add_option("--rate", feeding->rate, "The pipe source's rate");
  fd->add_option("--channels", feeding->channels, "The pipe source's channels");
  fd->add_option("--lead", feeding->lead, "Seconds of silence before the file");
  fd->add_option("--tail", feeding->tail, "Seconds of silence after the file");
  fd->callback([feeding] {
    if (int rc = feed(*feeding); rc != 0) throw CLI::RuntimeError(rc);
  });
}

}  // namespace parlavo::devtool
