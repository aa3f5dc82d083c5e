#pragma once

#include <pulse/pulseaudio.h>

#include "audio_io/errors.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace parlavo::audio_io::pulse {

class Connection;

// Whether the sound server answers. A connection the server left unanswered
// is kept: later calls see at once whether the server has answered it since,
// instead of each waiting out a time-out of its own on a server that hangs.
class ServerWatch {
 public:
  ServerWatch();
  ~ServerWatch();
  ServerWatch(const ServerWatch&) = delete;
  ServerWatch& operator=(const ServerWatch&) = delete;

  // Why the server is not to be asked now; none when it may be.
  std::optional<std::string> unanswered();
  void keep_unanswered(std::unique_ptr<Connection> connection);

 private:
  std::mutex mutex_;
  std::unique_ptr<Connection> pending_;
  pa_context_state_t pending_state_ = PA_CONTEXT_UNCONNECTED;  // where it stood when the wait ran out
};

struct PulseOptions {
  std::string client_name = "Parlavo";
  // Bound on every wait for the sound server outside a running stream. The
  // server is local and answers within milliseconds; a dictation start may
  // have to wait for it, and nothing on that path waits longer than 2 s.
  std::chrono::milliseconds timeout{2000};
  // Shared by every copy of these options: the host, its devices and their
  // streams learn together that the server does not answer.
  std::shared_ptr<ServerWatch> watch = std::make_shared<ServerWatch>();
};

// The text of a PulseAudio error code. A refused access says "permission
// denied" so that a reader of the log can tell it from other failures.
std::string error_text(int pa_error);

// Why no connection came about: the server's error code (PA_OK when the
// failure was not the server's answer, a time-out say) and its text.
struct ConnectError {
  int code = PA_OK;
  std::string text;
};

// The device layer's error for a PulseAudio error code: a refused access,
// a device that is gone, or the server's own text.
AudioError audio_error_of(int pa_error);
AudioError audio_error_of(const ConnectError& error);

// A context connected to the sound server on a private main loop, driven by
// the thread that owns it. One per query batch and one per stream thread.
class Connection {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Fails at once while an earlier connection is still unanswered.
  static std::expected<std::unique_ptr<Connection>, ConnectError> open(const PulseOptions& options);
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
  // Dispatches whatever has arrived, without waiting.
  void dispatch_arrived();

 private:
  Connection() = default;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

// One connection kept for the host's short questions (the device lists, the
// defaults, an endpoint's format), so that a list asked again and again, as
// a shown window does every few seconds, costs a request and its answer
// instead of a whole handshake. Every question still goes to the server;
// nothing of an answer is kept. A caller that finds the link busy, or a link
// the server has closed (it restarted or went away), is served on a fresh
// connection, which is kept in turn when it answered.
class QueryLink {
 public:
  explicit QueryLink(PulseOptions options) : options_(std::move(options)) {}
  QueryLink(const QueryLink&) = delete;
  QueryLink& operator=(const QueryLink&) = delete;

  // Runs `question` (Connection& -> std::expected<T, AudioError>) on a
  // connection to the server and returns its answer.
  template <class Question>
  auto ask(Question&& question) -> decltype(question(std::declval<Connection&>())) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock && kept_) {
      if (kept_alive()) {
        auto answer = question(*kept_);
        // A server that fails to answer a live connection in time is not
        // asked again on a new one: the caller hears of it now.
        if (answer || kept_->alive()) {
          if (!answer) kept_.reset();
          return answer;
        }
      }
      kept_.reset();
    }
    auto fresh = Connection::open(options_);
    if (!fresh) return std::unexpected(audio_error_of(fresh.error()));
    auto answer = question(**fresh);
    if (answer && lock) kept_ = std::move(*fresh);
    return answer;
  }

  const PulseOptions& options() const { return options_; }

 private:
  // Reads what the server sent since the last question: a closed socket
  // turns the context's state to failed.
  bool kept_alive();

  PulseOptions options_;
  std::mutex mutex_;
  std::unique_ptr<Connection> kept_;
};

}  // namespace parlavo::audio_io::pulse
