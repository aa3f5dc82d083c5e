/*
 * Runs posted tasks on two thread pools, each with its own io_context. Tasks and timer callbacks
 * pass through run_guarded, which logs what they throw. The work guard keeps idle threads in run()
 * until shutdown stops the context and joins them, so shutdown must be called from outside the
 * pools.
 */
#include "runtime/executor.hpp"

#include <boost/asio/steady_timer.hpp>

#include "runtime/log.hpp"

namespace parlavo {
namespace {

// A task that throws must not take a worker thread (and the process) down.
void run_guarded(const std::function<void()>& task) {
  try {
    // What a submit_blocking task throws does not arrive here: packaged_task stores it for the
    // future.
    task();
  } catch (const std::exception& e) {
    log::get("parlavo_app_lib::runtime")->error("background task failed: {}", e.what());
  } catch (...) {
    log::get("parlavo_app_lib::runtime")->error("background task failed with an unknown exception");
  }
}

}  // namespace

ThreadPool::ThreadPool(std::string name_prefix, std::size_t threads) : work_(context_.get_executor()) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back(name_prefix + "-" + std::to_string(i), [this](std::stop_token) { context_.run(); });
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

// A second call finds no threads left to join, so the destructor may follow an explicit shutdown.
void ThreadPool::shutdown() {
  work_.reset();
  context_.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

Executor::Executor(Config config)
    : workers_("async-worker", config.workers == 0 ? 1 : config.workers),
      blocking_("blocking", config.blocking == 0 ? 1 : config.blocking) {}

Executor::~Executor() { shutdown(); }

void Executor::spawn(std::function<void()> task) {
  boost::asio::post(workers_.context(), [task = std::move(task)] { run_guarded(task); });
}

void Executor::spawn_blocking(std::function<void()> task) {
  boost::asio::post(blocking_.context(), [task = std::move(task)] { run_guarded(task); });
}

TimerHandle Executor::schedule_after(std::chrono::steady_clock::duration delay, std::function<void()> callback) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto timer = std::make_shared<boost::asio::steady_timer>(workers_.context(), delay);
  // The handler holds the timer, since destroying it would abort the wait. cancel() sets the flag
  // but leaves the timer running, so the callback's captures outlive the cancellation.
  timer->async_wait([timer, cancelled, callback = std::move(callback)](const boost::system::error_code& ec) {
    if (ec || cancelled->load()) return;
    run_guarded(callback);
  });
  return TimerHandle(cancelled);
}

void Executor::shutdown() {
  workers_.shutdown();
  blocking_.shutdown();
}

}  // namespace parlavo
