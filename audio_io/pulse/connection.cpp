/*
 * Opens PulseAudio contexts on private main loops, waits on them against a deadline, and turns the
 * server's error codes into the device layer's errors. An open that runs out of time hands its
 * unfinished connection to the shared ServerWatch; the next open asks that watch first and fails
 * at once while the handshake has not moved. State changes and query callbacks run inside
 * run_until and dispatch_arrived, on the calling thread.
 */
#include "audio_io/pulse/connection.hpp"

namespace parlavo::audio_io::pulse {

std::string error_text(int pa_error) {
  std::string text = pa_strerror(pa_error);
  if (pa_error == PA_ERR_ACCESS) return "permission denied by the sound server (" + text + ")";
  return text;
}

AudioError audio_error_of(int pa_error) {
  if (pa_error == PA_ERR_ACCESS) return AudioError::permission_denied(error_text(pa_error));
  if (pa_error == PA_ERR_KILLED || pa_error == PA_ERR_NOENTITY) return AudioError::device_not_available();
  return AudioError::backend(error_text(pa_error));
}

AudioError audio_error_of(const ConnectError& error) {
  // Without a server code the text is the only reason there is; mapping PA_OK would replace it
  // with the text for no error.
  if (error.code == PA_OK) return AudioError::backend(error.text);
  return audio_error_of(error.code);
}

ServerWatch::ServerWatch() = default;
ServerWatch::~ServerWatch() = default;

std::optional<std::string> ServerWatch::unanswered() {
  std::lock_guard lock(mutex_);
  if (!pending_) return std::nullopt;
  // The context's state moves on as events are dispatched, so what has arrived is run before the
  // state is compared.
  pending_->dispatch_arrived();
  // Any step of the handshake, a refusal included, is an answer.
  if (pa_context_get_state(pending_->context()) != pending_state_) {
    pending_.reset();
    return std::nullopt;
  }
  return "the sound server has not answered a connection yet";
}

void ServerWatch::keep_unanswered(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  pending_state_ = pa_context_get_state(connection->context());
  pending_ = std::move(connection);
}

std::expected<std::unique_ptr<Connection>, ConnectError> Connection::open(const PulseOptions& options) {
  if (options.watch)
    if (auto why = options.watch->unanswered()) return std::unexpected(ConnectError{PA_OK, std::move(*why)});
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  std::unique_ptr<Connection> connection(new Connection());
  connection->loop_ = pa_mainloop_new();
  if (!connection->loop_) return std::unexpected(ConnectError{PA_OK, "cannot create a sound-server main loop"});
  connection->context_ = pa_context_new(pa_mainloop_get_api(connection->loop_), options.client_name.c_str());
  if (!connection->context_) return std::unexpected(ConnectError{PA_OK, "cannot create a sound-server context"});
  // The server address comes from the environment (PULSE_SERVER) or the
  // user's runtime directory; never start a server of our own.
  if (pa_context_connect(connection->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    const int code = connection->last_error();
    return std::unexpected(ConnectError{code, error_text(code)});
  }
  auto* context = connection->context_;
  const bool ready = connection->run_until(
      [context] {
        auto state = pa_context_get_state(context);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
      },
      deadline);
  // run_until also returns true for a failed context, so the state decides here, not its result.
  if (pa_context_get_state(context) == PA_CONTEXT_READY) return connection;
  if (!ready && PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    if (options.watch) options.watch->keep_unanswered(std::move(connection));
    return std::unexpected(ConnectError{PA_OK, "timed out connecting to the sound server"});
  }
  const int code = connection->last_error();
  return std::unexpected(ConnectError{code, error_text(code)});
}

Connection::~Connection() {
  // open() can return early with either pointer still null. The context goes first because it
  // works through the loop's API.
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_mainloop_free(loop_);
}

bool Connection::run_until(const std::function<bool()>& done, Deadline deadline) {
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count();
    // The timeout is an int of microseconds: 2 s left gives 2,000,000, and the cap of
    // 1,000,000,000 stays below the int limit. A longer wait goes round the loop again.
    if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(wait_us, 1'000'000'000LL))) < 0) return false;
    if (pa_mainloop_poll(loop_) < 0) return false;
    if (pa_mainloop_dispatch(loop_) < 0) return false;
  }
  return true;
}

void Connection::dispatch_arrived() {
  // The count of dispatched events is zero when nothing is left and negative on a failure; both
  // end the loop.
  while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
  }
}

bool Connection::wait(pa_operation* operation, Deadline deadline) {
  if (!operation) return false;
  auto* context = context_;
  const bool done = run_until(
      [operation, context] {
        return pa_operation_get_state(operation) != PA_OPERATION_RUNNING ||
               !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
      },
      deadline);
  const bool completed = done && pa_operation_get_state(operation) == PA_OPERATION_DONE;
  // A running operation still holds the caller's callback and a pointer to its result, often a
  // local; cancelling keeps it from writing there after the caller has returned.
  if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return completed;
}

bool QueryLink::kept_alive() {
  kept_->dispatch_arrived();
  return kept_->alive();
}

}  // namespace parlavo::audio_io::pulse
