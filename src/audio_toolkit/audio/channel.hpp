#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace parlavo::audio_toolkit {

// Why a receive gave nothing.
enum class RecvError {
  Timeout,       // nothing arrived in time
  Empty,         // nothing waiting (non-blocking receive)
  Disconnected,  // every sending end is gone and nothing is left
};

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

// The sending end of an unbounded first-in first-out channel. Copies are
// further sending ends; the receiver sees the channel disconnected once all
// of them are gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiving end is gone (the value is dropped).
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->arrived.notify_one();
    return true;
  }

  explicit operator bool() const { return state_ != nullptr; }

  // Values sent but not yet received.
  std::size_t queued() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->arrived.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The one receiving end of a channel.
template <class T>
class Receiver {
 public:
  using Clock = std::chrono::steady_clock;
  struct Received {
    std::optional<T> value;
    RecvError error = RecvError::Empty;
    explicit operator bool() const { return value.has_value(); }
  };

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~Receiver() { close(); }

  // Waits until a value arrives, the deadline passes or all senders are gone.
  Received recv_until(Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait_until(lock, deadline, [this] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock, RecvError::Timeout);
  }
  Received recv_for(Clock::duration timeout) { return recv_until(Clock::now() + timeout); }

  Received try_recv() {
    std::unique_lock lock(state_->mutex);
    return take(lock, RecvError::Empty);
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  Received take(std::unique_lock<std::mutex>&, RecvError when_nothing) {
    Received out;
    if (!state_->queue.empty()) {
      out.value.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
      return out;
    }
    out.error = state_->senders == 0 ? RecvError::Disconnected : when_nothing;
    return out;
  }
  void close() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace parlavo::audio_toolkit
