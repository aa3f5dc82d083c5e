/*
 * Reads and sets the default sink's mute and a source's volume, and tells whether another process
 * is recording from a source. Each public method opens a connection, finds its endpoint through
 * default_sink or find_source, then sends its own request and waits for it. The callbacks write
 * into locals of the waiting method, which stay valid because Connection::wait finishes or cancels
 * the operation before it returns.
 */
#include "audio_io/pulse/pulse_endpoint_control.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace parlavo::audio_io {
namespace pulse {
namespace {

struct SourceInfo {
  std::uint32_t index = PA_INVALID_INDEX;
  std::string description;
  pa_cvolume volume{};
  bool monitor = false;
};

struct SourceQuery {
  std::vector<SourceInfo> found;
  bool failed = false;
};

void on_endpoint_source(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* query = static_cast<SourceQuery*>(self);
  // PulseAudio calls this once per source with eol 0, then once more with a positive eol at the
  // end of the list or a negative one on an error. The text is copied because info lasts only for
  // the call.
  if (eol < 0) query->failed = true;
  if (eol != 0 || !info) return;
  query->found.push_back({info->index, info->description ? info->description : "", info->volume,
                          info->monitor_of_sink != PA_INVALID_INDEX});
}

void on_success(pa_context*, int success, void* self) { *static_cast<bool*>(self) = success != 0; }

// PA_VOLUME_NORM (65536) is 100 percent: an average of 32768 gives 50, and a source amplified
// above normal still reads as 100.
float percent_of(const pa_cvolume& volume) {
  const double scalar = static_cast<double>(pa_cvolume_avg(&volume)) / PA_VOLUME_NORM;
  return static_cast<float>(std::clamp(scalar, 0.0, 1.0) * 100.0);
}

class PulseEndpointControl final : public EndpointControl {
 public:
  explicit PulseEndpointControl(PulseOptions options) : options_(std::move(options)) {}

  std::optional<bool> default_output_mute() override {
    auto connection = Connection::open(options_);
    if (!connection) return std::nullopt;
    auto sink = default_sink(**connection);
    if (!sink) return std::nullopt;
    struct MuteQuery {
      std::optional<bool> mute;
    } query;
    auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* self) {
      if (eol == 0 && info) static_cast<MuteQuery*>(self)->mute = info->mute != 0;
    };
    auto* op = pa_context_get_sink_info_by_name((*connection)->context(), sink->c_str(), callback, &query);
    if (!(*connection)->wait(op, deadline())) return std::nullopt;
    // Still empty when the server ended the request without describing a sink.
    return query.mute;
  }

  bool set_default_output_mute(bool mute) override {
    auto connection = Connection::open(options_);
    if (!connection) return false;
    auto sink = default_sink(**connection);
    if (!sink) return false;
    bool ok = false;
    auto* op = pa_context_set_sink_mute_by_name((*connection)->context(), sink->c_str(), mute ? 1 : 0, on_success, &ok);
    // wait() only tells that the operation ended; ok carries whether the server accepted the
    // change.
    return (*connection)->wait(op, deadline()) && ok;
  }

  std::optional<float> read_input_level(const std::string& name) override {
    auto connection = Connection::open(options_);
    if (!connection) return std::nullopt;
    auto source = find_source(**connection, name);
    // The outer result fails when the sources could not be listed, the inner one is empty when
    // none has this name; both read as no level.
    if (!source || !*source) return std::nullopt;
    return percent_of((*source)->volume);
  }

  std::expected<float, LevelWriteError> write_input_level(const std::string& name, float percent) override {
    using Kind = LevelWriteError::Kind;
    auto connection = Connection::open(options_);
    if (!connection) return std::unexpected(LevelWriteError{Kind::NoVolumeControl, connection.error().text});
    auto source = find_source(**connection, name);
    if (!source || !*source) return std::unexpected(LevelWriteError{Kind::NoVolumeControl, {}});
    const double scalar = std::clamp(static_cast<double>(percent) / 100.0, 0.0, 1.0);
    pa_cvolume volume{};
    // Every channel gets the same level, so a balance between channels is evened out. For 37.5
    // percent the scalar is 0.375 and the volume 24576.
    pa_cvolume_set(&volume, (*source)->volume.channels,
                   static_cast<pa_volume_t>(std::lround(scalar * static_cast<double>(PA_VOLUME_NORM))));
    bool ok = false;
    auto* op = pa_context_set_source_volume_by_index((*connection)->context(), (*source)->index, &volume,
                                                     on_success, &ok);
    if (!(*connection)->wait(op, deadline()) || !ok)
      return std::unexpected(LevelWriteError{Kind::SetFailed, failure_text(**connection)});
    // The level is asked for again so that the caller gets what the server now holds, not the
    // number it passed in. A source that vanished in between leaves found empty.
    SourceQuery query;
    op = pa_context_get_source_info_by_index((*connection)->context(), (*source)->index, on_endpoint_source, &query);
    if (!(*connection)->wait(op, deadline()) || query.found.empty())
      return std::unexpected(LevelWriteError{Kind::ReadBackFailed, failure_text(**connection)});
    return percent_of(query.found.front().volume);
  }

  CaptureSessions capture_sessions(const std::string& name) override {
    auto connection = Connection::open(options_);
    if (!connection) return CaptureSessions::CannotAsk;
    auto source = find_source(**connection, name);
    if (!source) return CaptureSessions::CannotAsk;
    if (!*source) return CaptureSessions::NoEndpoint;
    struct OutputQuery {
      std::uint32_t source = PA_INVALID_INDEX;
      bool other = false;
      bool failed = false;
    } query{(*source)->index};
    auto callback = [](pa_context*, const pa_source_output_info* info, int eol, void* self) {
      auto* q = static_cast<OutputQuery*>(self);
      if (eol < 0) q->failed = true;
      // Paused (corked) recordings and those on other sources do not count.
      if (eol != 0 || !info || info->source != q->source || info->corked) return;
      const char* pid_text = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
      if (!pid_text) return;
      long pid = 0;
      const std::string_view text(pid_text);
      if (std::from_chars(text.data(), text.data() + text.size(), pid).ec != std::errc{}) return;
      // A recording of this very process is not another program; one without a readable process id
      // was passed over above.
      if (pid != 0 && pid != static_cast<long>(::getpid())) q->other = true;
    };
    auto* op = pa_context_get_source_output_info_list((*connection)->context(), callback, &query);
    if (!(*connection)->wait(op, deadline()) || query.failed) return CaptureSessions::CannotEnumerate;
    return query.other ? CaptureSessions::OtherProgram : CaptureSessions::NobodyElse;
  }

 private:
  // Counted from the moment of the call, so each wait of a method gets the full timeout for
  // itself.
  Connection::Deadline deadline() const { return std::chrono::steady_clock::now() + options_.timeout; }

  static std::string failure_text(Connection& connection) {
    // On a live connection PA_OK means that no error came back, so the wait must have run out;
    // otherwise the context's last error is the reason.
    if (!connection.alive()) return error_text(connection.last_error());
    const int code = connection.last_error();
    return code == PA_OK ? std::string("the sound server did not answer in time") : error_text(code);
  }

  std::optional<std::string> default_sink(Connection& connection) {
    std::string sink;
    auto callback = [](pa_context*, const pa_server_info* info, void* self) {
      if (info && info->default_sink_name) *static_cast<std::string*>(self) = info->default_sink_name;
    };
    if (!connection.wait(pa_context_get_server_info(connection.context(), callback, &sink), deadline()) ||
        sink.empty())
      return std::nullopt;
    return sink;
  }

  // The first capture source of that description; an error when the sources
  // cannot be listed, none when no source bears the name.
  std::expected<std::optional<SourceInfo>, std::string> find_source(Connection& connection, const std::string& name) {
    SourceQuery query;
    auto* op = pa_context_get_source_info_list(connection.context(), on_endpoint_source, &query);
    if (!connection.wait(op, deadline()) || query.failed) return std::unexpected(failure_text(connection));
    // Descriptions need not be unique: the first match in the server's order wins. Monitors are
    // passed over, so a sink's own output is not taken for a microphone.
    for (auto& source : query.found)
      if (!source.monitor && source.description == name) return std::optional<SourceInfo>(source);
    return std::optional<SourceInfo>{};
  }

  PulseOptions options_;
};

}  // namespace
}  // namespace pulse

std::shared_ptr<EndpointControl> make_pulse_endpoint_control(pulse::PulseOptions options) {
  return std::make_shared<pulse::PulseEndpointControl>(std::move(options));
}

}  // namespace parlavo::audio_io
