#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "runtime/named_thread.hpp"

namespace parlavo {

// A cancellable handle to a scheduled callback. Once cancel() returns, the
// callback will not start (one that is already running finishes).
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled_(std::move(cancelled)) {}

  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// One pool of named threads running an io_context until shut down.
class ThreadPool {
 public:
  ThreadPool(std::string name_prefix, std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  boost::asio::io_context& context() { return context_; }
  void shutdown();

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<NamedThread> threads_;
};

// The asynchronous runtime: worker threads for async tasks and timers, and a
// separate blocking pool for work that waits on disks, devices or the network
// so it never starves the workers.
class Executor {
 public:
  struct Config {
    std::size_t workers = 4;
    std::size_t blocking = 8;
  };

  explicit Executor(Config config);
  Executor() : Executor(Config{}) {}
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // Runs `task` on the blocking pool and hands its result back as a future.
  template <class F>
  auto submit_blocking(F task) -> std::future<std::invoke_result_t<F>> {
    auto packaged = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(task));
    auto future = packaged->get_future();
    spawn_blocking([packaged] { (*packaged)(); });
    return future;
  }

  // Runs `callback` on a worker after `delay` unless cancelled first.
  TimerHandle schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> callback);

  boost::asio::any_io_executor executor() { return workers_.context().get_executor(); }

  // Stops both pools; queued tasks that have not started are dropped.
  void shutdown();

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace parlavo
