/*
 * Runs microphone capture on its own thread and steers it through channels. open() packs what the
 * thread needs into a context and waits for one start-up answer; the worker opens the stream, from
 * the cached configuration if one matches the device, and then stays in the capture loop until
 * that returns. Audio goes from the stream's data callback, downmixed to mono, over the sample
 * channel into the loop, while commands come from the handle and are answered on a channel made
 * per request. Waits for the worker's messages are limited in time, and a worker that overruns at
 * open or close is detached instead of joined.
 */
#include "audio_toolkit/audio/recorder.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "audio_toolkit/audio/duration_text.hpp"
#include "audio_toolkit/audio/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {
namespace {

using audio_io::Device;
using audio_io::SampleFormat;
using audio_io::SupportedStreamConfig;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kNoStream = "no microphone stream is open";
constexpr std::string_view kClosedChannel = "sending on a closed channel";
constexpr std::string_view kDisconnected = "receiving on an empty and disconnected channel";

// The larger rank wins in preferred_input_config. Formats without a case of their own, I8 and U8
// among them, tie at 1, and a tie goes to whichever range was listed first.
int format_rank(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return 4;
    case SampleFormat::I16: return 3;
    case SampleFormat::I32: return 2;
    default: return 1;
  }
}

// Sample conversion to 32-bit float; the divisors are powers of two applied
// as exact reciprocals.
float to_float(std::int8_t s) { return static_cast<float>(s) * (1.0F / 128.0F); }
// The scale follows the negative end of the range: -32768 becomes exactly -1.0, while 32767
// becomes about 0.99997.
float to_float(std::int16_t s) { return static_cast<float>(s) * (1.0F / 32768.0F); }
// A float holds 24 significant bits, so the cast rounds large values: 2147483647 becomes
// 2147483648.0 and the result is exactly 1.0.
float to_float(std::int32_t s) { return static_cast<float>(s) * (1.0F / 2147483648.0F); }
// Unsigned samples rest at 128, which must be subtracted before scaling: 0 gives -1.0, 128 gives
// 0.0 and 255 gives about 0.992.
float to_float(std::uint8_t s) { return (static_cast<float>(s) - 128.0F) * (1.0F / 128.0F); }
float to_float(float s) { return s; }

// The state one data callback keeps between packets. `mono` is a scratch buffer whose capacity is
// reused, and `end_of_stream_sent` remembers that the current request has been answered.
struct InputCallbackState {
  Sender<AudioChunk> sender;
  std::vector<float> mono;
  std::shared_ptr<std::atomic<bool>> end_of_stream_request;
  std::uint16_t channels = 1;
  bool end_of_stream_sent = false;

  template <class T>
  void handle(std::span<const T> packet) {
    // While the request flag is up, packets are dropped and only the first of them yields the
    // marker. The marker therefore follows all blocks this callback sent earlier, and a reader
    // that has reached it has seen them.
    if (end_of_stream_request->load()) {
      if (!end_of_stream_sent) {
        (void)sender.send(AudioChunk{AudioChunk::EndOfStream{}});
        end_of_stream_sent = true;
      }
      return;
    }
    // Rearms the marker once the flag is down again, so that the next request gets one of its own.
    end_of_stream_sent = false;
    mono.clear();
    if (channels <= 1) {
      for (T s : packet) mono.push_back(to_float(s));
    } else {
      // Integer division leaves out an incomplete last frame: 7 samples in 2 channels make 3
      // frames, and the seventh sample is not read.
      const std::size_t frames = packet.size() / channels;
      for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0F;
        for (std::size_t c = 0; c < channels; ++c) sum += to_float(packet[f * channels + c]);
        // The mean keeps the mix within the range of its inputs, where a plain sum could leave it:
        // channels at 0.5 and 0.75 give 0.625, not 1.25.
        mono.push_back(sum / static_cast<float>(channels));
      }
    }
    // Sends a copy, so `mono` keeps its storage for the next packet. An empty packet still sends
    // an empty block.
    if (!sender.send(AudioChunk{Samples(mono)})) recorder_log()->error("Failed to send samples");
  }
};

// Binds the sample type at compile time. The lambda holds the state by shared pointer, so copies
// of the callback go on using the same scratch buffer and end-of-stream mark.
template <class T>
audio_io::InputDataCallback callback_for(std::shared_ptr<InputCallbackState> state) {
  return [state = std::move(state)](const audio_io::SampleBuffer& buffer) { state->handle(buffer.as<T>()); };
}

// Durations for the start-up log line. They are added to rather than assigned, because a retry
// after a failed cached configuration can pass through the same steps again.
struct StartupTimings {
  SteadyClock::duration fetch_config{};
  SteadyClock::duration build_stream{};
  SteadyClock::duration play{};
};

// Everything `open` moves into the worker thread; nothing refers back to the
// handle, so an abandoned worker touches nothing a later recording uses.
struct WorkerContext {
  // open() fills this struct by position, so the order of the fields matters: swapping two of the
  // same type, such as the two hangovers, would still compile.
  Sender<AudioChunk> sample_sender;
  Receiver<AudioChunk> sample_receiver;
  Sender<std::optional<OpenError>> startup;  // none = success
  Receiver<Cmd> commands;
  Sender<std::monostate> exit_notice;
  Device device;
  std::shared_ptr<StreamConfigCache> cache;
  // Raised by the handle when it closes or gives up on the opening. The stream's error callback
  // and the capture loop both hold it.
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<SharedDetector> detector;
  unsigned short_hangover = kShortHangover;
  unsigned long_hangover = kLongHangover;
  RecorderCallbacks callbacks;
  std::function<bool()> live_demand;
  bool raw_capture = false;
  CaptureLoopTimings loop_timings;
  std::shared_ptr<StreamFailure> failure;
  std::shared_ptr<const StreamFailureCallback> on_failure;
  std::shared_ptr<StreamPacer> pacer;
};

class Worker {
 public:
  explicit Worker(WorkerContext context) : ctx_(std::move(context)) {}

  // The thread's whole life: open a stream, report the outcome once on `startup`, run the loop,
  // then close the stream and send the exit notice. On a failed open it returns right after the
  // report, which is why open() can join it then.
  void run() {
    auto name = ctx_.device.name();
    const std::string device_name = name ? *name : "";
    std::optional<SupportedStreamConfig> cached;
    {
      // The entry is copied out under the lock, and the lock is gone before the device is opened,
      // which may take long. A device without a name never matches.
      std::lock_guard lock(ctx_.cache->mutex);
      if (ctx_.cache->entry && !device_name.empty() && ctx_.cache->entry->first == device_name)
        cached = ctx_.cache->entry->second;
    }
    auto opened = cached ? open_cached(*cached, device_name) : open_fresh();
    if (!opened) {
      // A failed open leaves no cached configuration behind, so the next attempt asks the device
      // again.
      ctx_.cache->clear();
      recorder_log()->error("{}", opened.error().message);
      (void)ctx_.startup.send(opened.error());
      return;
    }
    // These are references into `opened`, which must outlive the loop because it owns the stream.
    auto& [stream, config, fetched] = *opened;
    auto current_name = ctx_.device.name();
    recorder_log()->info("Using device: {}\nSample rate: {}\nChannels: {}\nFormat: {}",
                         current_name ? *current_name : current_name.error().message(), config.sample_rate,
                         config.channels, audio_io::sample_format_name(config.sample_format));
    recorder_log()->debug("mic worker init: fetch_config={} (cached={}) build_stream={} play={}",
                          compact_duration(timings_.fetch_config), cached.has_value(),
                          compact_duration(timings_.build_stream), compact_duration(timings_.play));
    // Only a freshly fetched configuration that has opened a stream is stored here; one that came
    // from the cache needs no second write. The cache has a single entry, so this replaces that of
    // another device.
    if (fetched && !device_name.empty()) {
      std::lock_guard lock(ctx_.cache->mutex);
      ctx_.cache->entry.emplace(device_name, config);
    }
    (void)ctx_.startup.send(std::nullopt);

    // The pacer borrows a pointer to this local stream. Before this call, and after the detaching
    // one below, setting the pace does nothing.
    ctx_.pacer->attach(&stream);
    // Blocks until the capture loop ends. Both receivers are moved into it, so the context cannot
    // be used for another run.
    run_capture_loop(CaptureLoopInputs{
        config.sample_rate, ctx_.detector, ctx_.short_hangover, ctx_.long_hangover, std::move(ctx_.sample_receiver),
        std::move(ctx_.commands), ctx_.callbacks, end_of_stream_, SteadyClock::now(), ctx_.stop, ctx_.loop_timings,
        [pacer = ctx_.pacer](bool live) {
          pacer->set(live ? audio_io::StreamPace::Live : audio_io::StreamPace::Relaxed);
        },
        ctx_.live_demand});
    // Detach before closing: attach() takes the mutex that set() holds during its call on the
    // stream, so once it returns the handle can no longer reach the stream.
    ctx_.pacer->attach(nullptr);
    // The stream is closed before the exit notice goes out, so a close() that receives the notice
    // knows the stream has been closed.
    stream.close();
    (void)ctx_.exit_notice.send(std::monostate{});
  }

 private:
  // An open, playing stream with the configuration it uses; `fetched` tells run() whether that
  // configuration still has to be cached.
  struct Opened {
    audio_io::Stream stream;
    SupportedStreamConfig config;
    bool fetched = false;
  };
  using Opening = std::expected<Opened, OpenError>;

  Opening open_fresh() {
    auto config = fetch();
    if (!config) return std::unexpected(config.error());
    auto stream = open_input_stream(*config);
    if (!stream) return std::unexpected(stream.error());
    return Opened{std::move(*stream), *config, true};
  }

  // Tries the cached configuration, then exactly one fresh one. If the second try fails as well,
  // the error joins both messages but takes its kind from the later failure, which reflects the
  // device's present state.
  Opening open_cached(const SupportedStreamConfig& config, const std::string& device_name) {
    auto stream = open_input_stream(config);
    if (stream) return Opened{std::move(*stream), config, false};
    recorder_log()->warn(
        "Cached stream config for device '{}' failed to open ({}); it may have been unplugged, reconfigured, or "
        "seen a driver update since it was cached. Discarding the cache and retrying once with a freshly "
        "enumerated config.",
        device_name, stream.error().message);
    ctx_.cache->clear();
    auto fresh = fetch();
    if (!fresh)
      return std::unexpected(OpenError{
          fresh.error().kind,
          fmt::format("cached config failed to open ({}); re-enumerating the device to try a fresh config also failed ({})",
                      stream.error().message, fresh.error().message)});
    auto retried = open_input_stream(*fresh);
    if (!retried)
      return std::unexpected(OpenError{
          retried.error().kind,
          fmt::format("cached config failed to open ({}); a freshly enumerated config also failed to open ({})",
                      stream.error().message, retried.error().message)});
    return Opened{std::move(*retried), *fresh, true};
  }

  std::expected<SupportedStreamConfig, OpenError> fetch() {
    const auto start = SteadyClock::now();
    auto config = preferred_input_config(ctx_.device);
    // Counted before the result is checked, so a failed query shows up in the total too.
    timings_.fetch_config += SteadyClock::now() - start;
    if (!config) return failure("Failed to fetch preferred config: ", config.error());
    return *config;
  }

  // The device layer's error, with the kind its owner acts on.
  static std::unexpected<OpenError> failure(std::string_view what, const audio_io::AudioError& error) {
    return std::unexpected(OpenError{open_error_kind(error.kind), std::string(what) + error.message()});
  }

  // Makes a new callback for each build attempt. The attempts have separate packet state but share
  // the sample channel and the end-of-stream flag that the capture loop is given. The context
  // keeps its own sender.
  audio_io::InputDataCallback data_callback(const SupportedStreamConfig& config) {
    return make_input_data_callback(config.sample_format, ctx_.sample_sender, config.channels, end_of_stream_);
  }

  std::expected<audio_io::Stream, OpenError> open_input_stream(const SupportedStreamConfig& config) {
    const auto start = SteadyClock::now();
    const auto format = config.sample_format;
    // These are the formats make_input_data_callback has a conversion for. Others must be turned
    // away here, because its default branch would read their bytes as floats.
    if (format != SampleFormat::I8 && format != SampleFormat::I16 && format != SampleFormat::I32 &&
        format != SampleFormat::U8 && format != SampleFormat::F32)
      return std::unexpected(OpenError{OpenError::Kind::Other, fmt::format("Unsupported sample format: {}",
                                                                           audio_io::sample_format_name(format))});
    const audio_io::StreamConfig stream_config{config.channels, config.sample_rate};
    // Captures shared pointers by value and not `this`, since it runs on the stream's side and
    // must not rely on the worker object.
    auto on_error = [failure = ctx_.failure, stop = ctx_.stop,
                     notify = ctx_.on_failure](const audio_io::StreamError& error) {
      const auto text = error.message();
      recorder_log()->error("Stream error: {}", text);
      // Recorded before the owner is notified, so a callback that looks up the failure already
      // finds the text.
      failure->set(text);
      // A stream the handle has let go of is nobody's concern any more.
      if (!stop->load() && notify && *notify) (*notify)(text);
    };

    std::optional<audio_io::Stream> stream;
    // Raw capture is a preference, not a condition: a refusal is logged and the normal build below
    // is tried with the same configuration.
    if (ctx_.raw_capture) {
      auto raw = ctx_.device.build_input_stream(stream_config, format, true, data_callback(config), on_error);
      if (raw)
        stream = std::move(*raw);
      else
        recorder_log()->warn(
            "Recording past the driver's audio processing was requested, but the stream could not be opened that "
            "way ({}); opening it normally instead",
            raw.error().message());
    }
    // Reached both when raw capture was not asked for and when it was refused. Only a failure here
    // fails the opening.
    if (!stream) {
      auto normal = ctx_.device.build_input_stream(stream_config, format, false, data_callback(config), on_error);
      if (!normal) return failure("Failed to build input stream: ", normal.error());
      stream = std::move(*normal);
    }
    // Includes the time of a refused raw attempt, but not that of a call that returned with an
    // error above.
    timings_.build_stream += SteadyClock::now() - start;

    const auto play_start = SteadyClock::now();
    if (auto played = stream->play(); !played) {
      // Closes the stream before reporting, since open_cached may go on to open the same device
      // again.
      stream->close();
      return std::unexpected(OpenError{OpenError::Kind::Other, "Failed to start microphone stream: " + played.error().message()});
    }
    timings_.play += SteadyClock::now() - play_start;
    return std::move(*stream);
  }

  WorkerContext ctx_;
  // Lives as long as the worker and is shared with the data callbacks and the capture loop, which
  // is how a request in the loop reaches the stream's thread.
  std::shared_ptr<std::atomic<bool>> end_of_stream_ = std::make_shared<std::atomic<bool>>(false);
  StartupTimings timings_;
};

}  // namespace

// The format is resolved once, here, and not per packet. The default branch treats the buffer as
// floats, so callers must pass F32 or one of the listed integer formats.
audio_io::InputDataCallback make_input_data_callback(SampleFormat format, Sender<AudioChunk> sender,
                                                     std::uint16_t channels,
                                                     std::shared_ptr<std::atomic<bool>> end_of_stream_request) {
  auto state = std::make_shared<InputCallbackState>();
  state->sender = std::move(sender);
  state->end_of_stream_request = std::move(end_of_stream_request);
  state->channels = channels;
  switch (format) {
    case SampleFormat::I8: return callback_for<std::int8_t>(state);
    case SampleFormat::I16: return callback_for<std::int16_t>(state);
    case SampleFormat::I32: return callback_for<std::int32_t>(state);
    case SampleFormat::U8: return callback_for<std::uint8_t>(state);
    default: return callback_for<float>(state);
  }
}

// A missing default configuration is an error, but a failed or fruitless enumeration only falls
// back to that default. Example: with a default of 48000 Hz, an F32 range ending at 44100 is
// skipped and an I16 range from 8000 to 96000 is chosen, at 48000.
std::expected<SupportedStreamConfig, audio_io::AudioError> preferred_input_config(const Device& device) {
  auto fallback = device.default_input_config();
  if (!fallback) return std::unexpected(fallback.error());
  auto ranges = device.probe_input_configs();
  if (!ranges) {
    recorder_log()->warn("Could not enumerate input configs ({}), using device default", ranges.error().message());
    return *fallback;
  }
  // Points into `ranges`, which stays alive until the function returns.
  const audio_io::SupportedConfigRange* kept = nullptr;
  for (const auto& range : *ranges) {
    if (range.min_sample_rate > fallback->sample_rate || range.max_sample_rate < fallback->sample_rate) continue;
    // The strict comparison keeps the earlier of two equally ranked ranges, so the device's own
    // order decides between them.
    if (!kept || format_rank(range.sample_format) > format_rank(kept->sample_format)) kept = &range;
  }
  if (!kept) {
    recorder_log()->warn("No supported config matched device default rate {}, using default config",
                         fallback->sample_rate);
    return *fallback;
  }
  // The channel count comes from the chosen range and may differ from the default's; only the rate
  // is taken from the default.
  return SupportedStreamConfig{kept->channels, fallback->sample_rate, kept->sample_format};
}

// TimedOut has no counterpart here: it arises only in open(), when the worker does not answer in
// time.
OpenError::Kind open_error_kind(audio_io::ErrorKind kind) {
  switch (kind) {
    case audio_io::ErrorKind::PermissionDenied: return OpenError::Kind::PermissionDenied;
    case audio_io::ErrorKind::DeviceNotAvailable: return OpenError::Kind::NotFound;
    case audio_io::ErrorKind::StreamTypeNotSupported:
    case audio_io::ErrorKind::StreamConfigNotSupported:
    case audio_io::ErrorKind::BackendSpecific: break;
  }
  return OpenError::Kind::Other;
}

AudioRecorder::AudioRecorder(std::shared_ptr<audio_io::Host> host, RecorderTimings timings)
    : host_(std::move(host)), timings_(timings) {}

// May block for up to the close timeout if a worker is still busy.
AudioRecorder::~AudioRecorder() { close(); }

// Like the other with_ setters, this affects the next open(), which copies the settings into the
// worker's context. A worker already running keeps the detector it was given. The hangovers go
// back to their defaults.
AudioRecorder& AudioRecorder::with_vad(std::unique_ptr<VoiceActivityDetector> detector) {
  detector_ = std::make_shared<SharedDetector>(std::move(detector));
  short_hangover_ = kShortHangover;
  long_hangover_ = kLongHangover;
  return *this;
}

AudioRecorder& AudioRecorder::with_level_callback(LevelCallback callback) {
  callbacks_.levels = std::make_shared<const LevelCallback>(std::move(callback));
  return *this;
}

AudioRecorder& AudioRecorder::with_signal_callback(SignalCallback callback) {
  callbacks_.signal = std::make_shared<const SignalCallback>(std::move(callback));
  return *this;
}

AudioRecorder& AudioRecorder::with_sample_callback(SampleCallback callback) {
  callbacks_.samples = std::make_shared<const SampleCallback>(std::move(callback));
  return *this;
}

AudioRecorder& AudioRecorder::with_live_demand(std::function<bool()> demand) {
  live_demand_ = std::move(demand);
  return *this;
}

AudioRecorder& AudioRecorder::with_stream_failure_callback(StreamFailureCallback callback) {
  on_stream_failure_ = std::make_shared<const StreamFailureCallback>(std::move(callback));
  return *this;
}

// With a worker present this succeeds at once and ignores `device`; switching devices takes a
// close() first. The handle's members are filled only after the worker reports success, so a
// failed open leaves it closed.
std::expected<void, OpenError> AudioRecorder::open(std::optional<Device> device) {
  if (worker_) return {};
  auto [command_tx, command_rx] = make_channel<Cmd>();
  auto [sample_tx, sample_rx] = make_channel<AudioChunk>();
  auto [startup_tx, startup_rx] = make_channel<std::optional<OpenError>>();
  auto [exit_tx, exit_rx] = make_channel<std::monostate>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  if (!device) device = host_->default_input_device();
  if (!device) return std::unexpected(OpenError{OpenError::Kind::NotFound, "No input device found"});

  // The deadline counts from here, so creating the thread uses up part of the open timeout.
  const auto started = SteadyClock::now();
  auto failure = std::make_shared<StreamFailure>();
  auto pacer = std::make_shared<StreamPacer>();
  WorkerContext context{std::move(sample_tx), std::move(sample_rx), std::move(startup_tx), std::move(command_rx),
                        std::move(exit_tx),   *device,              config_cache_,        stop,
                        detector_,            short_hangover_,      long_hangover_,       callbacks_,
                        live_demand_,         raw_capture_,         timings_.loop,        failure,
                        on_stream_failure_,   pacer};
  // The context is moved into the thread, and the lambda is mutable so that it can be moved on
  // into the Worker.
  NamedThread worker("microphone-capture", [context = std::move(context)]() mutable { Worker(std::move(context)).run(); });

  // Four outcomes follow: an empty answer means success, a filled one carries the error, a
  // disconnect means the thread ended without answering, and anything else is the timeout.
  auto result = startup_rx.recv_until(started + timings_.open_timeout);
  if (result) {
    if (!*result.value) {
      auto name = device->name();
      device_name_ = name ? std::optional<std::string>(*name) : std::nullopt;
      device_ = std::move(device);
      stream_failure_ = std::move(failure);
      pacer_ = std::move(pacer);
      command_sender_ = std::move(command_tx);
      worker_ = std::move(worker);
      stop_flag_ = std::move(stop);
      exit_notice_ = std::move(exit_rx);
      return {};
    }
    // The worker has nothing left to do after sending an error, so this join does not wait on the
    // device.
    worker.join();
    return std::unexpected(std::move(**result.value));
  }
  if (result.error == RecvError::Disconnected) {
    worker.join();
    return std::unexpected(
        OpenError{OpenError::Kind::Other, "Failed to initialize microphone worker: the worker thread ended"});
  }
  // The thread may still be inside the driver, so it is not joined. Raising the flag first
  // silences failure callbacks from a stream that opens late; returning also drops the command
  // sender.
  stop->store(true);
  const auto limit = compact_duration(timings_.open_timeout);
  recorder_log()->error("Opening the microphone stream did not finish within {}; giving up on this attempt", limit);
  worker.detach();
  return std::unexpected(OpenError{OpenError::Kind::TimedOut, "Microphone did not start within " + limit});
}

Status AudioRecorder::start(std::uint8_t vad_mode) {
  if (!command_sender_) return fail(std::string(kNoStream));
  recorder_log()->info("Recording session using input device: {}", device_name_.value_or("<unknown>"));
  // The command carries its time of sending, so the worker can tell how long it waited in the
  // queue. It is queued before the pace changes.
  if (!command_sender_->send(Cmd{Cmd::Start{vad_mode, SteadyClock::now()}})) return fail(std::string(kClosedChannel));
  pacer_->set(audio_io::StreamPace::Live);
  return {};
}

// Sends a command with a reply channel of its own and waits up to the reply timeout. Since the
// channel is not reused, an answer that comes too late cannot be taken for that of the next
// request. Callers must have checked `command_sender_`; a timeout leaves the handle open.
template <class Reply, class MakeCmd>
Result<Reply> AudioRecorder::request(std::string_view label, MakeCmd make_command) {
  auto [reply_tx, reply_rx] = make_channel<Reply>();
  if (!command_sender_->send(make_command(std::move(reply_tx)))) return fail(std::string(kClosedChannel));
  auto reply = reply_rx.recv_for(timings_.reply_timeout);
  if (reply) return std::move(*reply.value);
  if (reply.error == RecvError::Disconnected) return fail(std::string(kDisconnected));
  recorder_log()->error(
      "the recorder did not hand back its {} within {}; giving up on this dictation so the app stays usable", label,
      compact_duration(timings_.reply_timeout));
  return fail(fmt::format("the recorder did not answer the stop in time ({})", label));
}

Result<Samples> AudioRecorder::stop() {
  if (!command_sender_) return fail(std::string(kNoStream));
  return request<Samples>("samples", [](Sender<Samples> reply) { return Cmd{Cmd::Stop{std::move(reply)}}; });
}

// Without a stream this succeeds and does nothing, unlike start(), and probe_end() then returns an
// empty reply, so a probe needs no check for an open stream.
Status AudioRecorder::probe_begin() {
  if (!command_sender_) return {};
  if (!command_sender_->send(Cmd{Cmd::ProbeBegin{}})) return fail(std::string(kClosedChannel));
  pacer_->set(audio_io::StreamPace::Live);
  return {};
}

Result<ProbeReply> AudioRecorder::probe_end() {
  if (!command_sender_) return ProbeReply{};
  return request<ProbeReply>("probe",
                             [](Sender<ProbeReply> reply) { return Cmd{Cmd::ProbeEnd{std::move(reply)}}; });
}

// Can be called on a closed handle, where it finds nothing to send, wait for or join. The label is
// read first because the name is reset just below.
void AudioRecorder::close() {
  const std::string label = device_name_.value_or("<unknown device>");
  device_.reset();
  device_name_.reset();
  stream_failure_.reset();
  pacer_.reset();
  // Raised before Shutdown is queued, so errors the stream reports while being torn down no longer
  // reach the failure callback.
  if (auto stop = std::exchange(stop_flag_, nullptr)) stop->store(true);
  if (command_sender_) {
    (void)command_sender_->send(Cmd{Cmd::Shutdown{}});
    command_sender_.reset();
  }
  // Worker and notice leave the members before the wait, so the handle is empty afterwards whether
  // or not the thread finished.
  auto worker = std::exchange(worker_, std::nullopt);
  auto exit_notice = std::exchange(exit_notice_, std::nullopt);
  bool finished = true;
  // A join has no time limit, so the wait is on the exit notice instead. A disconnect counts as
  // finished too, because it means the worker's end of the channel is gone.
  if (exit_notice) {
    auto notice = exit_notice->recv_for(timings_.close_timeout);
    finished = notice || notice.error == RecvError::Disconnected;
    if (!finished)
      recorder_log()->warn(
          "Closing the microphone stream ({}) did not finish within {}; the capture thread is left behind inside "
          "the audio driver and never waited on again. It has been told to stop and touches nothing a later "
          "recording uses; the recorder counts itself closed so the stream can be opened on another device.",
          label, compact_duration(timings_.close_timeout));
  }
  if (!worker) return;
  // A worker that said goodbye only has its locals left to release.
  if (finished)
    worker->join();
  else
    worker->detach();
}

// Works on the caller's thread and needs no open stream. A nameless device is skipped, as the
// cache is keyed by name, and a failed query leaves the cache as it was.
void AudioRecorder::prewarm_config(const Device& device) {
  auto name = device.name();
  if (!name || name->empty()) return;
  {
    std::lock_guard lock(config_cache_->mutex);
    if (config_cache_->entry && config_cache_->entry->first == *name) return;
  }
  // The lock is not held during this query, so a worker reading the cache is not kept waiting by a
  // slow device.
  auto config = preferred_input_config(device);
  if (!config) {
    recorder_log()->debug("Could not pre-warm stream config: {}", config.error().message());
    return;
  }
  // Taken anew for the write, which replaces whatever entry is there by now, including one a
  // worker stored in the meantime.
  std::lock_guard lock(config_cache_->mutex);
  config_cache_->entry.emplace(*name, *config);
}

}  // namespace parlavo::audio_toolkit
