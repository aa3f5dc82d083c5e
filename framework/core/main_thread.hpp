#pragma once
// The main thread as the framework sees it: the event loop's thread, with the
// two posting flavours of runtime/main_loop.hpp and a bounded wait for work
// done there.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "runtime/error.hpp"
#include "runtime/main_loop.hpp"

namespace parlavo::fw {

class MainThread {
 public:
  // `loop` outlives this object.
  explicit MainThread(MainLoop& loop) : loop_(loop) {}
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  bool is_current() const noexcept { return loop_.is_main_thread(); }

  // Always queued, even on the main thread; FIFO with invoke() across all
  // threads. False when the loop has ended (the task is dropped).
  bool post(std::function<void()> task);
  // Runs inline on the main thread, else queues like post().
  bool invoke(std::function<void()> task);
  // Runs the task on the main thread once `delay` has passed; false when
  // the loop has ended.
  bool post_after(std::chrono::steady_clock::duration delay, std::function<void()> task);

  // Runs `f` on the main thread and waits at most `limit` for its result;
  // inline on the main thread. Error "main thread did not answer" when the
  // limit passes or the loop has ended.
  template <class F>
  auto call(F&& f, std::chrono::milliseconds limit) -> Result<std::invoke_result_t<F>>;

  // After close() every post and invoke returns false.
  void close() { closed_.store(true); }
  bool closed() const { return closed_.load(); }

 private:
  MainLoop& loop_;
  std::atomic<bool> closed_{false};
};

inline constexpr std::string_view kMainThreadDidNotAnswer = "main thread did not answer";

template <class F>
auto MainThread::call(F&& f, std::chrono::milliseconds limit) -> Result<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  if (is_current()) {
    if constexpr (std::is_void_v<R>) {
      f();
      return {};
    } else {
      return f();
    }
  }
  // Shared with the posted task, which may still run after the wait gave up.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    Slot slot{};
    bool finished = false;
  };
  auto shared = std::make_shared<Shared>();
  const bool posted = post([shared, fn = std::forward<F>(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
    } else {
      auto value = fn();
      std::lock_guard lock(shared->mutex);
      shared->slot.emplace(std::move(value));
    }
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->done.notify_all();
  });
  if (!posted) return fail(std::string(kMainThreadDidNotAnswer));
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, limit, [&] { return shared->finished; })) {
    return fail(std::string(kMainThreadDidNotAnswer));
  }
  if constexpr (std::is_void_v<R>) {
    return {};
  } else {
    return std::move(*shared->slot);
  }
}

}  // namespace parlavo::fw
