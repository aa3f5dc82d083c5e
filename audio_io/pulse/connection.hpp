#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace parlavo::audio_io::pulse {

struct PulseOptions {
  std::string client_name = "Parlavo";
  // Bound on every wait for the sound server outside a running stream.
  std::chrono::milliseconds timeout{5000};
};

// The text of a PulseAudio error code. A refused access says "permission
// denied" so that callers can tell it from other failures to open.
std::string error_text(int pa_error);

// A context connected to the sound server on a private main loop, driven by
// the thread that owns it. One per query batch and one per stream thread.
class Connection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  static std::expected<std::unique_ptr<Connection>, std::string> open(const PulseOptions& options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_context* context() const { return context_; }
  pa_mainloop* loop() const { return loop_; }
  int last_error() const { return pa_context_errno(context_); }
  bool alive() const { return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

  // Dispatches events until `done()` holds; false on the deadline, a loop
  // failure or a lost connection.
  bool run_until(const std::function<bool()>& done, Deadline deadline);
  // Waits for an operation to complete and releases it.
  bool wait(pa_operation* operation, Deadline deadline);

 private:
  Connection() = default;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace parlavo::audio_io::pulse
