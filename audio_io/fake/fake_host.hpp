#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_io/device.hpp"

namespace parlavo::audio_io::fake {

// A gate that blocks whoever waits on it until it is opened.
class Gate {
 public:
  void open();
  void wait();
  bool is_open() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// How one scripted endpoint behaves.
struct FakeDeviceSpec {
  std::string id;                   // the test's own key for the device
  std::optional<std::string> name;  // none: the name cannot be read
  DataFlow flow = DataFlow::Capture;
  std::expected<SupportedStreamConfig, DefaultStreamConfigError> mix =
      SupportedStreamConfig{2, 48000, SampleFormat::F32};
  // Formats a probe lists; an error makes the probe fail.
  std::expected<std::vector<SupportedConfigRange>, SupportedStreamConfigsError> ranges =
      std::vector<SupportedConfigRange>{};
  // What a raw-capture request comes to; a refusal that fails the build is
  // scripted with `raw_build_error`.
  RawCaptureOutcome raw_outcome = RawCaptureOutcome::NotAvailable;
  std::optional<BuildStreamError> raw_build_error = {};
  // A build that fails, for every build or only for the listed formats.
  std::optional<BuildStreamError> build_error = {};
  std::vector<SampleFormat> refused_formats = {};
  // A build that does not come back until the gate opens.
  std::shared_ptr<Gate> build_gate = {};
};

// One stream built on the fake host, driven by the test: packets are handed
// to the data callback on the calling thread.
class FakeStream {
 public:
  std::string device_id;
  StreamConfig config;
  SampleFormat format = SampleFormat::F32;
  bool raw_capture = false;

  bool playing() const { return playing_.load(); }
  bool closed() const { return closed_.load(); }
  bool ended() const { return ended_.load(); }
  int play_count() const { return plays_.load(); }

  // Delivers one packet of interleaved samples; ignored unless playing.
  template <class T>
  void deliver(std::span<const T> samples) {
    deliver_bytes(samples.data(), samples.size());
  }
  // Ends the stream with one error, as a lost device does.
  void fail(const StreamError& error);
  // Asks an output stream's callback for `samples` interleaved samples, as
  // the device's thread would; empty unless playing.
  template <class T>
  std::vector<T> render(std::size_t samples) {
    std::vector<T> out(samples);
    if (!render_bytes(out.data(), samples)) out.clear();
    return out;
  }

 private:
  friend class FakeHost;
  friend class FakeStreamImpl;
  friend class FakeDeviceImpl;
  void deliver_bytes(const void* data, std::size_t samples);
  bool render_bytes(void* data, std::size_t samples);

  std::mutex mutex_;
  InputDataCallback input_;
  OutputDataCallback output_;
  StreamErrorCallback error_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> plays_{0};
};

// An in-memory audio system with scripted endpoints, for tests.
class FakeHost final : public Host {
 public:
  void add_device(FakeDeviceSpec spec);
  void remove_device(const std::string& id);
  void set_default(DataFlow flow, std::optional<std::string> id);
  void fail_enumeration(std::optional<DevicesError> error);
  // Changes a device's script; streams already built keep theirs.
  void update_device(const std::string& id, const std::function<void(FakeDeviceSpec&)>& change);

  std::expected<std::vector<Device>, DevicesError> devices() override;
  std::optional<Device> default_device(DataFlow flow) override;
  // A handle on one device, present or not (it then behaves as unplugged).
  Device device(const std::string& id);

  std::vector<std::shared_ptr<FakeStream>> streams() const;
  std::shared_ptr<FakeStream> last_stream() const;
  int build_count() const { return builds_.load(); }
  // Waits until at least `count` streams were built.
  bool wait_for_streams(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  friend class FakeDeviceImpl;
  std::optional<FakeDeviceSpec> spec_of(const std::string& id) const;
  void record_stream(std::shared_ptr<FakeStream> stream);

  mutable std::mutex mutex_;
  mutable std::condition_variable stream_added_;
  std::vector<FakeDeviceSpec> devices_;
  std::map<DataFlow, std::string> defaults_;
  std::optional<DevicesError> enumeration_error_;
  std::vector<std::shared_ptr<FakeStream>> streams_;
  std::atomic<int> builds_{0};
};

}  // namespace parlavo::audio_io::fake
