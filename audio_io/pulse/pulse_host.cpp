/*
 * Lists the server's sources and sinks as devices, finds the defaults, and answers a device's
 * questions about its formats. PulseHost and the devices it makes share one QueryLink, so their
 * short questions reuse a connection; streams are opened through PulseStream with the same options
 * and get a connection of their own. A question may be run a second time on a fresh connection
 * when the kept one dies under it, so each builds its result from scratch inside the lambda.
 * Server names identify endpoints in requests, descriptions serve as device names.
 */
#include "audio_io/pulse/pulse_host.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "audio_io/pulse/pulse_stream.hpp"

namespace parlavo::audio_io {
namespace pulse {
namespace {

// The rates a probe offers, then the device's own rate when it is not among them.
constexpr std::array<SampleRate, 14> kProbeRates = {5512,  8000,  11025, 16000,  22050,  32000,  44100,
                                                    48000, 64000, 88200, 96000, 176400, 192000, 384000};
// The same four formats mix_format_of can return, so a device's mix format is among those probed.
constexpr std::array<SampleFormat, 4> kProbeFormats = {SampleFormat::U8, SampleFormat::I16, SampleFormat::I32,
                                                       SampleFormat::F32};

struct EndpointInfo {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  bool monitor = false;
};

// An empty name means the server reported no default of that kind.
struct ServerDefaults {
  std::string source;
  std::string sink;
};

Connection::Deadline deadline_of(const PulseOptions& options) {
  return std::chrono::steady_clock::now() + options.timeout;
}

// Sources and sinks share these field names, so one template serves both. It leaves monitor false;
// on_source sets it afterwards, as only a source can be a monitor.
template <class Info>
EndpointInfo info_of(const Info& info) {
  return {info.name ? info.name : "", info.description ? info.description : "", info.sample_spec, false};
}

struct ListQuery {
  std::vector<EndpointInfo> found;
  bool failed = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
  auto* query = static_cast<ListQuery*>(self);
  // A negative eol reports an error and a positive one the end of the list; an entry comes with
  // eol 0.
  if (eol < 0) query->failed = true;
  if (eol != 0 || !info) return;
  auto entry = info_of(*info);
  entry.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  query->found.push_back(std::move(entry));
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* self) {
  auto* query = static_cast<ListQuery*>(self);
  if (eol < 0) query->failed = true;
  if (eol != 0 || !info) return;
  query->found.push_back(info_of(*info));
}

// Asks for all sources or sinks, or those of one name; the answers land in
// `query` while the connection waits for the operation.
pa_operation* ask_endpoints(pa_context* context, DataFlow flow, const std::string* name, ListQuery& query) {
  // The operation keeps the address of query, which must therefore outlive it; Connection::wait
  // sees to that by finishing or cancelling the operation. The same holds for the result in
  // ask_defaults.
  if (flow == DataFlow::Capture)
    return name ? pa_context_get_source_info_by_name(context, name->c_str(), on_source, &query)
                : pa_context_get_source_info_list(context, on_source, &query);
  return name ? pa_context_get_sink_info_by_name(context, name->c_str(), on_sink, &query)
              : pa_context_get_sink_info_list(context, on_sink, &query);
}

pa_operation* ask_defaults(pa_context* context, ServerDefaults& defaults) {
  auto callback = [](pa_context*, const pa_server_info* info, void* self) {
    auto* out = static_cast<ServerDefaults*>(self);
    if (!info) return;
    out->source = info->default_source_name ? info->default_source_name : "";
    out->sink = info->default_sink_name ? info->default_sink_name : "";
  };
  return pa_context_get_server_info(context, callback, &defaults);
}

// All sources or sinks, or those of one name; an error text on failure.
std::expected<std::vector<EndpointInfo>, std::string> query_endpoints(Connection& connection, DataFlow flow,
                                                                      const std::string* name,
                                                                      const PulseOptions& options) {
  ListQuery query;
  // An unknown name also comes back as a failed query. With a name given, that is therefore no
  // error but an empty list, which lookup() turns into DeviceNotAvailable and default_device()
  // into none. A wait that fails is an error in both cases.
  if (!connection.wait(ask_endpoints(connection.context(), flow, name, query), deadline_of(options)) ||
      (query.failed && !name))
    return std::unexpected(error_text(connection.last_error()));
  return std::move(query.found);
}

std::expected<ServerDefaults, std::string> query_defaults(Connection& connection, const PulseOptions& options) {
  ServerDefaults defaults;
  if (!connection.wait(ask_defaults(connection.context(), defaults), deadline_of(options)))
    return std::unexpected(error_text(connection.last_error()));
  return defaults;
}

// The server works in any of its formats; ours maps them, and a device in a
// format we cannot stream (24-bit, a-law…) is mixed as float by the server.
SampleFormat mix_format_of(pa_sample_format_t format) {
  // The NE formats are those in this machine's byte order; 16-bit samples in the other order match
  // no case and become F32 as well.
  switch (format) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16NE: return SampleFormat::I16;
    case PA_SAMPLE_S32NE: return SampleFormat::I32;
    default: return SampleFormat::F32;
  }
}

class PulseDevice final : public DeviceImpl {
 public:
  // The device holds a share of the link and can go on asking the server after the host is gone.
  PulseDevice(std::shared_ptr<QueryLink> link, DataFlow flow, const EndpointInfo& info)
      : link_(std::move(link)), options_(link_->options()), flow_(flow), server_name_(info.name),
        description_(info.description) {}

  // The description the enumeration found: naming a device must not wait on
  // the server, as it is asked on the way to every recording.
  std::expected<std::string, DeviceNameError> name() const override { return description_; }

  DataFlow data_flow() const override { return flow_; }

  std::expected<SupportedStreamConfig, DefaultStreamConfigError> mix_config() const override {
    // Asked anew on each call, so a changed sample format shows up and a removed device is
    // noticed.
    auto info = lookup();
    if (!info) return std::unexpected(info.error());
    return SupportedStreamConfig{info->spec.channels, info->spec.rate, mix_format_of(info->spec.format)};
  }

  std::expected<std::vector<SupportedConfigRange>, SupportedStreamConfigsError> probe_input_configs()
      const override {
    auto info = lookup();
    if (!info) return std::unexpected(info.error());
    std::vector<SampleRate> rates(kProbeRates.begin(), kProbeRates.end());
    // A device at 48000 Hz yields 14 rates times 4 formats, 56 ranges; one at 37800 Hz adds its
    // own rate and yields 60.
    if (std::find(rates.begin(), rates.end(), info->spec.rate) == rates.end()) rates.push_back(info->spec.rate);
    std::vector<SupportedConfigRange> ranges;
    for (auto rate : rates)
      for (auto format : kProbeFormats) ranges.push_back({info->spec.channels, rate, rate, format});
    return ranges;
  }

  std::expected<BuiltInputStream, BuildStreamError> build_input_stream(const StreamConfig& config,
                                                                       SampleFormat format, bool raw_capture,
                                                                       InputDataCallback data,
                                                                       StreamErrorCallback error) override {
    // The empty slot is the output callback, which a capture stream does not have. The raw_capture
    // wish does not reach the stream; it only decides the outcome reported below.
    PulseStream::Setup setup{options_, DataFlow::Capture, server_name_, config, format, std::move(data), {},
                             std::move(error)};
    auto stream = PulseStream::open(std::move(setup));
    if (!stream) return std::unexpected(stream.error());
    return BuiltInputStream{std::move(*stream),
                            raw_capture ? RawCaptureOutcome::NotAvailable : RawCaptureOutcome::NotRequested};
  }

  std::expected<std::unique_ptr<StreamImpl>, BuildStreamError> build_output_stream(
      const StreamConfig& config, SampleFormat format, OutputDataCallback data, StreamErrorCallback error) override {
    // The mirror of the capture setup: here the input callback is the empty slot.
    PulseStream::Setup setup{options_, DataFlow::Render, server_name_, config, format, {}, std::move(data),
                             std::move(error)};
    auto stream = PulseStream::open(std::move(setup));
    if (!stream) return std::unexpected(stream.error());
    return std::unique_ptr<StreamImpl>(std::move(*stream));
  }

 private:
  // The endpoint as the server describes it now; DeviceNotAvailable once gone.
  std::expected<EndpointInfo, AudioError> lookup() const {
    auto found = link_->ask([this](Connection& connection) -> std::expected<std::vector<EndpointInfo>, AudioError> {
      // The request goes by server name, since two devices may bear the same description.
      auto endpoints = query_endpoints(connection, flow_, &server_name_, options_);
      if (!endpoints) return std::unexpected(AudioError::backend(endpoints.error()));
      return std::move(*endpoints);
    });
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return std::unexpected(AudioError::device_not_available());
    return found->front();
  }

  std::shared_ptr<QueryLink> link_;
  PulseOptions options_;
  DataFlow flow_;
  std::string server_name_;
  std::string description_;
};

class PulseHost final : public Host {
 public:
  explicit PulseHost(PulseOptions options) : link_(std::make_shared<QueryLink>(std::move(options))) {}

  std::expected<std::vector<Device>, DevicesError> devices() override {
    return link_->ask([this](Connection& connection) -> std::expected<std::vector<Device>, DevicesError> {
      std::vector<Device> all;
      for (auto flow : {DataFlow::Capture, DataFlow::Render}) {
        auto found = query_endpoints(connection, flow, nullptr, options());
        // One failed list fails the whole call, so a caller never takes half the devices for all
        // of them.
        if (!found) return std::unexpected(AudioError::backend(found.error()));
        for (auto& info : *found)
          if (!info.monitor) all.push_back(make_device(flow, info));
      }
      return all;
    });
  }

  // Both questions sent before either answer is awaited: the server answers
  // them in one exchange.
  std::expected<InputEnumeration, DevicesError> enumerate_inputs() override {
    return link_->ask([this](Connection& link) -> std::expected<InputEnumeration, DevicesError> {
      ServerDefaults defaults;
      ListQuery sources;
      pa_operation* asked_defaults = ask_defaults(link.context(), defaults);
      pa_operation* asked_sources = ask_endpoints(link.context(), DataFlow::Capture, nullptr, sources);
      // One deadline covers both answers, so together they take no longer than a single timeout.
      // Events for the sources are also dispatched during the first wait, and the second may then
      // return at once.
      const auto deadline = deadline_of(options());
      // A failure here must not return early: the sources operation still points at a local and is
      // released by the wait below. Without the defaults the list is still returned, just with no
      // default input.
      const bool have_defaults = link.wait(asked_defaults, deadline);
      if (!link.wait(asked_sources, deadline) || sources.failed)
        return std::unexpected(AudioError::backend(error_text(link.last_error())));
      InputEnumeration found;
      for (const auto& info : sources.found) {
        // A sink's monitor is no microphone, even when it is the default source.
        if (info.monitor) continue;
        found.devices.push_back(make_device(DataFlow::Capture, info));
        // Compared by server name. When the default source is a monitor it was skipped above, and
        // default_input stays empty.
        if (have_defaults && !defaults.source.empty() && info.name == defaults.source)
          found.default_input = found.devices.back();
      }
      return found;
    });
  }

  std::optional<Device> default_device(DataFlow flow) override {
    auto found = link_->ask([this, flow](Connection& connection) -> std::expected<std::optional<Device>, AudioError> {
      auto defaults = query_defaults(connection, options());
      if (!defaults) return std::unexpected(AudioError::backend(defaults.error()));
      const std::string& name = flow == DataFlow::Capture ? defaults->source : defaults->sink;
      // No default is a proper answer, not an error, so the link keeps its connection for the next
      // question.
      if (name.empty()) return std::nullopt;
      auto endpoint = query_endpoints(connection, flow, &name, options());
      if (!endpoint) return std::unexpected(AudioError::backend(endpoint.error()));
      // A sink's monitor is no microphone, even when it is the default source.
      if (endpoint->empty() || endpoint->front().monitor) return std::nullopt;
      return make_device(flow, endpoint->front());
    });
    // The caller cannot tell a server that failed to answer from one without a default; both give
    // none.
    return found ? std::move(*found) : std::nullopt;
  }

 private:
  const PulseOptions& options() const { return link_->options(); }

  Device make_device(DataFlow flow, const EndpointInfo& info) const {
    return Device(std::make_shared<PulseDevice>(link_, flow, info));
  }

  // Shared with every device made here, along with the options it carries.
  std::shared_ptr<QueryLink> link_;
};

}  // namespace
}  // namespace pulse

std::shared_ptr<Host> make_pulse_host(pulse::PulseOptions options) {
  return std::make_shared<pulse::PulseHost>(std::move(options));
}

}  // namespace parlavo::audio_io
