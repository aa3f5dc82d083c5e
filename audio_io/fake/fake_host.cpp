/*
 * Plays the part of an audio backend in memory, with endpoints and failures scripted by tests.
 * FakeHost holds the scripts and a record of the built streams; the devices it hands out carry
 * just an id and a flow and look their script up again for each request. A build creates a
 * FakeStream shared by two sides: the code under test controls it through FakeStreamImpl, while
 * the test pushes packets, pulls output or ends it with an error. The host and each stream have
 * their own mutex.
 */
#include "audio_io/fake/fake_host.hpp"

#include <algorithm>

namespace parlavo::audio_io::fake {

void Gate::open() {
  {
    // Changing the flag under the mutex keeps a waiter from testing it, missing the notification
    // and then sleeping for good.
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void Gate::wait() {
  std::unique_lock lock(mutex_);
  // The predicate returns at once when the gate is already open and ignores spurious wakeups.
  // Nothing closes a gate again, so later waits pass straight through.
  opened_.wait(lock, [this] { return open_; });
}

bool Gate::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

void FakeStream::deliver_bytes(const void* data, std::size_t samples) {
  // Held during the callback, so close() on another thread waits until the packet is finished. The
  // callback must not close its own stream, as that would lock the same mutex again.
  std::lock_guard lock(mutex_);
  if (!playing_ || ended_ || closed_ || !input_) return;
  input_(SampleBuffer{data, samples, format});
}

bool FakeStream::render_bytes(void* data, std::size_t samples) {
  std::lock_guard lock(mutex_);
  // False makes render() return an empty vector instead of a buffer of zeros.
  if (!playing_ || ended_ || closed_ || !output_) return false;
  output_(MutableSampleBuffer{data, samples, format});
  return true;
}

void FakeStream::fail(const StreamError& error) {
  std::lock_guard lock(mutex_);
  if (ended_ || closed_) return;
  // Set before the callback runs, so a second fail() returns early and the error is reported at
  // most once. From here on play() fails as well.
  ended_ = true;
  playing_ = false;
  if (error_) error_(error);
}

class FakeStreamImpl final : public StreamImpl {
 public:
  explicit FakeStreamImpl(std::shared_ptr<FakeStream> stream) : stream_(std::move(stream)) {}
  ~FakeStreamImpl() override { close(); }

  bool play() override {
    if (stream_->ended_ || stream_->closed_) return false;
    // Repeated calls on a running stream are counted too, so play_count() can exceed one.
    stream_->plays_++;
    stream_->playing_ = true;
    return true;
  }
  void close() override {
    // Waits out a callback in progress. Clearing the callbacks then releases whatever they
    // captured, even though the test may still hold the FakeStream. Running this again from the
    // destructor changes nothing.
    std::lock_guard lock(stream_->mutex_);
    stream_->closed_ = true;
    stream_->playing_ = false;
    stream_->input_ = nullptr;
    stream_->output_ = nullptr;
    stream_->error_ = nullptr;
  }

 private:
  std::shared_ptr<FakeStream> stream_;
};

// Holds a reference to the host, which must therefore outlive its devices. Since the script is
// looked up by id on each request, removing the device makes existing handles fail as unplugged,
// while data_flow() keeps its original answer.
class FakeDeviceImpl final : public DeviceImpl {
 public:
  FakeDeviceImpl(FakeHost& host, std::string id, DataFlow flow) : host_(host), id_(std::move(id)), flow_(flow) {}

  std::expected<std::string, DeviceNameError> name() const override {
    auto spec = host_.spec_of(id_);
    if (!spec || !spec->name) return std::unexpected(AudioError::backend("the fake device has no readable name"));
    return *spec->name;
  }
  DataFlow data_flow() const override { return flow_; }

  std::expected<SupportedStreamConfig, DefaultStreamConfigError> mix_config() const override {
    auto spec = host_.spec_of(id_);
    if (!spec) return std::unexpected(AudioError::device_not_available());
    return spec->mix;
  }

  std::expected<std::vector<SupportedConfigRange>, SupportedStreamConfigsError> probe_input_configs()
      const override {
    auto spec = host_.spec_of(id_);
    if (!spec) return std::unexpected(AudioError::device_not_available());
    return spec->ranges;
  }

  std::expected<BuiltInputStream, BuildStreamError> build_input_stream(const StreamConfig& config,
                                                                       SampleFormat format, bool raw_capture,
                                                                       InputDataCallback data,
                                                                       StreamErrorCallback error) override {
    // Counted before any check, so build_count() includes failed builds and can be higher than the
    // number of recorded streams.
    host_.builds_++;
    auto spec = host_.spec_of(id_);
    if (!spec) return std::unexpected(AudioError::device_not_available());
    // The script is a copy and the host's mutex is free here, so tests can go on using the host
    // while a build is blocked. Script changes made during the wait don't reach this build.
    if (spec->build_gate) spec->build_gate->wait();
    // For a raw request this error wins over build_error; a build without raw capture skips it, so
    // a retry without raw can succeed.
    if (raw_capture && spec->raw_build_error) return std::unexpected(*spec->raw_build_error);
    if (spec->build_error) return std::unexpected(*spec->build_error);
    if (std::ranges::find(spec->refused_formats, format) != spec->refused_formats.end())
      return std::unexpected(AudioError::stream_config_not_supported());
    auto stream = std::make_shared<FakeStream>();
    stream->device_id = id_;
    stream->config = config;
    stream->format = format;
    stream->raw_capture = raw_capture;
    stream->input_ = std::move(data);
    stream->error_ = std::move(error);
    // Recorded only once its fields are filled in, because this wakes wait_for_streams(). The
    // woken test may see the stream before the caller has started it.
    host_.record_stream(stream);
    return BuiltInputStream{std::make_unique<FakeStreamImpl>(stream),
                            raw_capture ? spec->raw_outcome : RawCaptureOutcome::NotRequested};
  }

  std::expected<std::unique_ptr<StreamImpl>, BuildStreamError> build_output_stream(const StreamConfig& config,
                                                                                   SampleFormat format,
                                                                                   OutputDataCallback data,
                                                                                   StreamErrorCallback error) override {
    host_.builds_++;
    auto spec = host_.spec_of(id_);
    if (!spec) return std::unexpected(AudioError::device_not_available());
    if (spec->build_error) return std::unexpected(*spec->build_error);
    auto stream = std::make_shared<FakeStream>();
    stream->device_id = id_;
    stream->config = config;
    stream->format = format;
    stream->output_ = std::move(data);
    stream->error_ = std::move(error);
    host_.record_stream(stream);
    return std::unique_ptr<StreamImpl>(std::make_unique<FakeStreamImpl>(stream));
  }

 private:
  FakeHost& host_;
  std::string id_;
  DataFlow flow_;
};

void FakeHost::add_device(FakeDeviceSpec spec) {
  std::lock_guard lock(mutex_);
  devices_.push_back(std::move(spec));
}

void FakeHost::remove_device(const std::string& id) {
  std::lock_guard lock(mutex_);
  std::erase_if(devices_, [&](const FakeDeviceSpec& spec) { return spec.id == id; });
}

// The id isn't checked here; default_device() resolves it when asked, so a default may be set
// before its device is added.
void FakeHost::set_default(DataFlow flow, std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  if (id)
    defaults_[flow] = *id;
  else
    defaults_.erase(flow);
}

void FakeHost::fail_enumeration(std::optional<DevicesError> error) {
  std::lock_guard lock(mutex_);
  enumeration_error_ = std::move(error);
}

void FakeHost::update_device(const std::string& id, const std::function<void(FakeDeviceSpec&)>& change) {
  std::lock_guard lock(mutex_);
  // The change runs under the host's lock and must not call the host. It applies to all entries
  // with this id, whereas spec_of() returns the first.
  for (auto& spec : devices_)
    if (spec.id == id) change(spec);
}

std::expected<std::vector<Device>, DevicesError> FakeHost::devices() {
  std::lock_guard lock(mutex_);
  if (enumeration_error_) return std::unexpected(*enumeration_error_);
  std::vector<Device> all;
  // Creating a device only stores its arguments; calling spec_of() here would lock the mutex a
  // second time.
  for (const auto& spec : devices_) all.emplace_back(std::make_shared<FakeDeviceImpl>(*this, spec.id, spec.flow));
  return all;
}

std::optional<Device> FakeHost::default_device(DataFlow flow) {
  std::lock_guard lock(mutex_);
  auto it = defaults_.find(flow);
  if (it == defaults_.end()) return std::nullopt;
  // A default whose device was removed, or whose flow differs from the one asked for, counts as
  // none.
  for (const auto& spec : devices_)
    if (spec.id == it->second && spec.flow == flow)
      return Device(std::make_shared<FakeDeviceImpl>(*this, spec.id, spec.flow));
  return std::nullopt;
}

Device FakeHost::device(const std::string& id) {
  auto spec = spec_of(id);
  // An absent device is given the Capture flow, so input requests reach the lookup and report that
  // it isn't available.
  return Device(std::make_shared<FakeDeviceImpl>(*this, id, spec ? spec->flow : DataFlow::Capture));
}

// Returns a copy, so callers can read the script without holding the lock.
std::optional<FakeDeviceSpec> FakeHost::spec_of(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const auto& spec : devices_)
    if (spec.id == id) return spec;
  return std::nullopt;
}

void FakeHost::record_stream(std::shared_ptr<FakeStream> stream) {
  {
    std::lock_guard lock(mutex_);
    streams_.push_back(std::move(stream));
  }
  stream_added_.notify_all();
}

std::vector<std::shared_ptr<FakeStream>> FakeHost::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

std::shared_ptr<FakeStream> FakeHost::last_stream() const {
  std::lock_guard lock(mutex_);
  return streams_.empty() ? nullptr : streams_.back();
}

bool FakeHost::wait_for_streams(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts all streams since the host was created, closed ones included: with two already built,
  // waiting for the next one takes a count of 3. Gives false on timeout.
  return stream_added_.wait_for(lock, timeout, [&] { return streams_.size() >= count; });
}

}  // namespace parlavo::audio_io::fake
