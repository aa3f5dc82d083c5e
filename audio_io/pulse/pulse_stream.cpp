#include "audio_io/pulse/pulse_stream.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace parlavo::audio_io::pulse {
namespace {

// The packet period the layer asks for; the server's own default for record
// streams would be seconds.
constexpr pa_usec_t kPeriodUsec = 10'000;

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

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* runner = static_cast<Runner*>(self);
    const std::size_t sample_bytes = bytes_per_sample(runner->setup.format);
    while (!runner->failed && pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0) {
        runner->report(runner->current_error());
        return;
      }
      if (bytes == 0) return;
      // A hole (no data) carries no samples; it is skipped like the server does.
      if (data && runner->playing && runner->setup.input)
        runner->setup.input(SampleBuffer{data, bytes / sample_bytes, runner->setup.format});
      pa_stream_drop(s);
    }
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

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    int rc = 0;
    if (capture) {
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kPeriodUsec, &spec));
      attr.tlength = static_cast<std::uint32_t>(-1);
      pa_stream_set_read_callback(stream, &Runner::on_read, this);
      rc = pa_stream_connect_record(stream, setup.device.c_str(), &attr, flags);
    } else {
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
      if (command == Command::Terminate) return false;
      start();
    }
    return true;
  }

  void run_loop() {
    while (apply_commands() && !failed) {
      if (pa_mainloop_iterate(connection->loop(), 1, nullptr) < 0) {
        report(AudioError::backend("the sound-server main loop failed"));
        break;
      }
    }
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
  return true;
}

bool PulseStream::play() { return post(Command::Play); }

void PulseStream::close() {
  post(Command::Terminate);
  if (thread_.joinable()) thread_.join();
}

}  // namespace parlavo::audio_io::pulse
