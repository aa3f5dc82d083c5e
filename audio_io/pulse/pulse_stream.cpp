#include "audio_io/pulse/pulse_stream.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>

namespace parlavo::audio_io::pulse {
namespace {

// The packet period the layer asks for; the server's own default for record
// streams would be seconds.
constexpr pa_usec_t kPeriodUsec = 10'000;
// The period of a capture stream kept open while nobody listens: each packet
// wakes this thread and the recorder's worker, so an idle open microphone
// costs a few wake-ups a second instead of a hundred. Twice the worker's
// 200 ms wait for a block, so that wait's own wake-ups stay few too.
constexpr pa_usec_t kRelaxedPeriodUsec = 400'000;
constexpr std::chrono::microseconds kRelaxedPeriod{kRelaxedPeriodUsec};
constexpr int kMaxDispatches = 10'000;

// Every length left to the server but the packet size of a capture stream.
pa_buffer_attr capture_attributes(pa_usec_t period, const pa_sample_spec& spec) {
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(period, &spec));
  return attr;
}

void raise_thread_priority() {
  // Best effort: an unprivileged process may not raise it.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -11);
}

}  // namespace

std::optional<pa_sample_format_t> to_pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::U8: return PA_SAMPLE_U8;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    default: return std::nullopt;
  }
}

// Everything the stream thread owns while it runs.
struct PulseStream::Runner {
  Setup setup;
  PulseStream* owner = nullptr;
  std::unique_ptr<Connection> connection;
  pa_stream* stream = nullptr;
  pa_sample_spec spec{};
  bool playing = false;
  bool failed = false;  // the error callback has been called
  // Relaxed: the thread sleeps between batches instead of waking for every
  // packet; what arrived meanwhile is handed over as one block.
  bool relaxed = false;
  std::chrono::steady_clock::time_point next_batch{};
  std::vector<std::byte> batch;

  ~Runner() { shutdown(); }

  // Releases the stream, then its connection.
  void shutdown() {
    if (stream) {
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_set_read_callback(stream, nullptr, nullptr);
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
      stream = nullptr;
    }
    connection.reset();
  }

  void report(const StreamError& error) {
    if (failed) return;
    failed = true;
    if (setup.error) setup.error(error);
  }

  // Why the stream or its connection ended.
  StreamError current_error() const {
    return audio_error_of(connection->last_error());
  }

  static void on_state(pa_stream* s, void* self) {
    auto* runner = static_cast<Runner*>(self);
    const auto state = pa_stream_get_state(s);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) runner->report(runner->current_error());
  }

  static void on_read(pa_stream*, std::size_t, void* self) {
    auto* runner = static_cast<Runner*>(self);
    // A relaxed stream leaves the packets queued for the next batch.
    if (!runner->relaxed) runner->read_packets(false);
  }

  // Hands over what the stream holds: packet by packet, or as one batch.
  void read_packets(bool batched) {
    const std::size_t sample_bytes = bytes_per_sample(setup.format);
    batch.clear();
    while (!failed && pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        report(current_error());
        return;
      }
      if (bytes == 0) break;
      // A hole (no data) carries no samples; it is skipped like the server does.
      if (data && playing && setup.input) {
        if (batched) {
          const auto* from = static_cast<const std::byte*>(data);
          batch.insert(batch.end(), from, from + bytes);
        } else {
          setup.input(SampleBuffer{data, bytes / sample_bytes, setup.format});
        }
      }
      pa_stream_drop(stream);
    }
    if (!batch.empty() && !failed) setup.input(SampleBuffer{batch.data(), batch.size() / sample_bytes, setup.format});
  }

  static void on_write(pa_stream*, std::size_t, void* self) { static_cast<Runner*>(self)->fill_output(); }

  // Hands every writable byte to the data callback once the stream plays.
  void fill_output() {
    if (!playing || failed || !setup.output) return;
    const std::size_t frame_bytes = pa_frame_size(&spec);
    std::size_t room = pa_stream_writable_size(stream);
    room -= room % frame_bytes;
    while (room > 0 && !failed) {
      void* data = nullptr;
      std::size_t bytes = room;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) {
        report(current_error());
        return;
      }
      bytes -= bytes % frame_bytes;
      if (bytes == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      setup.output(MutableSampleBuffer{data, bytes / bytes_per_sample(setup.format), setup.format});
      if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        report(current_error());
        return;
      }
      room -= bytes;
    }
  }

  // Connects the stream; an empty result means it is ready, corked.
  std::optional<BuildStreamError> connect() {
    auto opened = Connection::open(setup.options);
    if (!opened) return audio_error_of(opened.error());
    connection = std::move(*opened);
    const auto deadline = std::chrono::steady_clock::now() + setup.options.timeout;

    pa_channel_map map{};
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    const bool capture = setup.flow == DataFlow::Capture;
    stream = pa_stream_new(connection->context(), capture ? "Parlavo capture" : "Parlavo playback", &spec, &map);
    if (!stream) return AudioError::stream_config_not_supported();
    pa_stream_set_state_callback(stream, &Runner::on_state, this);

    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    int rc = 0;
    if (capture) {
      const auto attr = capture_attributes(kPeriodUsec, spec);
      pa_stream_set_read_callback(stream, &Runner::on_read, this);
      rc = pa_stream_connect_record(stream, setup.device.c_str(), &attr, flags);
    } else {
      pa_buffer_attr attr{};
      attr.maxlength = static_cast<std::uint32_t>(-1);
      attr.prebuf = static_cast<std::uint32_t>(-1);
      attr.minreq = static_cast<std::uint32_t>(-1);
      attr.fragsize = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(4 * kPeriodUsec, &spec));
      pa_stream_set_write_callback(stream, &Runner::on_write, this);
      rc = pa_stream_connect_playback(stream, setup.device.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (rc < 0) return current_error();
    auto* s = stream;
    const bool settled = connection->run_until(
        [s] {
          auto state = pa_stream_get_state(s);
          return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
        },
        deadline);
    if (pa_stream_get_state(stream) == PA_STREAM_READY) return std::nullopt;
    if (!settled && PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
      return AudioError::backend("timed out waiting for the sound server to accept the stream");
    return current_error();
  }

  // Changes the packet period of a capture stream. The server keeps what it
  // has captured meanwhile and sends it on, so the audio has no gap; what a
  // relaxed stream still holds goes out before the first live packet.
  void pace(StreamPace next) {
    if (setup.flow != DataFlow::Capture || failed) return;
    const bool relax = next == StreamPace::Relaxed;
    if (relax == relaxed) return;
    // What the server sent since the last batch is still in the socket: it
    // is taken in and handed over as one block before the live packets.
    if (!relax && take_in()) read_packets(true);
    relaxed = relax;
    next_batch = std::chrono::steady_clock::now() + kRelaxedPeriod;
    const auto attr = capture_attributes(relax ? kRelaxedPeriodUsec : kPeriodUsec, spec);
    if (auto* op = pa_stream_set_buffer_attr(stream, &attr, nullptr, nullptr)) pa_operation_unref(op);
  }

  void start() {
    if (playing) return;
    playing = true;
    if (auto* op = pa_stream_cork(stream, 0, nullptr, nullptr)) pa_operation_unref(op);
    fill_output();
  }

  // Applies queued commands; false when the thread is to end.
  bool apply_commands() {
    std::deque<Command> pending;
    {
      std::lock_guard lock(owner->mutex_);
      pending.swap(owner->commands_);
    }
    for (auto command : pending) {
      switch (command) {
        case Command::Terminate: return false;
        case Command::Play: start(); break;
        case Command::PaceLive: pace(StreamPace::Live); break;
        case Command::PaceRelaxed: pace(StreamPace::Relaxed); break;
      }
    }
    return true;
  }

  void run_loop() {
    while (apply_commands() && !failed) {
      if (relaxed ? !relaxed_turn() : pa_mainloop_iterate(connection->loop(), 1, nullptr) < 0) {
        report(AudioError::backend("the sound-server main loop failed"));
        break;
      }
    }
  }

  // Runs what the server sent without waiting; false when the loop failed.
  // Bounded, so a source that is always ready cannot hold the thread here.
  bool take_in() {
    for (int i = 0; i < kMaxDispatches; ++i) {
      const int dispatched = pa_mainloop_iterate(connection->loop(), 0, nullptr);
      if (dispatched < 0) return false;
      if (dispatched == 0) break;
    }
    return true;
  }

  // Sleeps until the next batch is due or a command comes, then takes in
  // everything the server sent meanwhile and hands it over at once.
  bool relaxed_turn() {
    {
      std::unique_lock lock(owner->mutex_);
      if (owner->woken_.wait_until(lock, next_batch, [this] { return !owner->commands_.empty(); })) return true;
    }
    if (!take_in()) return false;
    read_packets(true);
    next_batch = std::max(next_batch + kRelaxedPeriod, std::chrono::steady_clock::now());
    return true;
  }
};

std::expected<std::unique_ptr<PulseStream>, BuildStreamError> PulseStream::open(Setup setup) {
  const auto pa_format = to_pulse_format(setup.format);
  pa_sample_spec spec{};
  if (pa_format) spec = {*pa_format, setup.config.sample_rate, static_cast<std::uint8_t>(setup.config.channels)};
  if (!pa_format || setup.config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
    return std::unexpected(AudioError::stream_config_not_supported());

  std::unique_ptr<PulseStream> stream(new PulseStream());
  std::promise<std::optional<BuildStreamError>> built;
  auto outcome = built.get_future();
  auto runner = std::make_shared<Runner>();
  runner->setup = std::move(setup);
  runner->owner = stream.get();
  runner->spec = spec;
  const char* name = runner->setup.flow == DataFlow::Capture ? "quorl_wasapi_in" : "quorl_wasapi_out";
  stream->thread_ = NamedThread(name, [runner, self = stream.get(), &built](std::stop_token) {
    raise_thread_priority();
    auto failure = runner->connect();
    if (!failure) {
      std::lock_guard lock(self->mutex_);
      self->wake_ = runner->connection->loop();
    }
    const bool ok = !failure.has_value();
    built.set_value(std::move(failure));
    if (ok) runner->run_loop();
    {
      std::lock_guard lock(self->mutex_);
      self->wake_ = nullptr;
      self->ended_ = true;
    }
    runner->shutdown();
  });
  auto failure = outcome.get();
  if (failure) {
    stream->thread_.join();
    return std::unexpected(*failure);
  }
  return stream;
}

PulseStream::~PulseStream() { close(); }

bool PulseStream::post(Command command) {
  std::lock_guard lock(mutex_);
  if (ended_ || !wake_) return false;
  commands_.push_back(command);
  pa_mainloop_wakeup(wake_);
  woken_.notify_one();
  return true;
}

bool PulseStream::play() { return post(Command::Play); }

bool PulseStream::set_pace(StreamPace pace) {
  return post(pace == StreamPace::Live ? Command::PaceLive : Command::PaceRelaxed);
}

void PulseStream::close() {
  post(Command::Terminate);
  if (thread_.joinable()) thread_.join();
}

}  // namespace parlavo::audio_io::pulse
