#pragma once
// The one thread that talks to the accessibility bus. libatspi is not
// thread-safe, so every call into it, and every accessible object it hands
// out, lives on this thread; other threads hand it jobs and wait for their
// results. The thread runs a GLib loop on a context of its own, on which the
// library's bus connection and its events are dispatched.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include "runtime/named_thread.hpp"

namespace parlavo {
class MainLoop;
}

namespace parlavo::platform::atspi {

class FocusTracker;

class AtspiActor {
 public:
  // The process's actor. libatspi keeps one connection per process, bound
  // to the context it was set up with, and cannot be set up twice: the
  // actor's thread ("parlavo-atspi") starts on the first call and runs until
  // the process exits; every caller shares it.
  static std::shared_ptr<AtspiActor> process_actor();

  ~AtspiActor();
  AtspiActor(const AtspiActor&) = delete;
  AtspiActor& operator=(const AtspiActor&) = delete;

  // Runs `job` on the actor thread and returns its result; inline when
  // called there.
  template <class F>
  std::invoke_result_t<F> call(F job) {
    using R = std::invoke_result_t<F>;
    if (on_actor_thread()) return job();
    std::packaged_task<R()> task(std::move(job));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }

  // Queues `job` on the actor thread without waiting.
  void post(std::function<void()> job);

  bool on_actor_thread() const;

  // The focus as the bus's events tell it; only on the actor thread.
  FocusTracker& focus() { return *focus_; }

 private:
  AtspiActor();
  static std::shared_ptr<AtspiActor> start();

  // Reads what the bus has sent while no call of this thread waits for an
  // answer, so that its events arrive while the desktop is idle.
  void dispatch_pending();

  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<FocusTracker> focus_;
  std::thread::id thread_id_;
  std::promise<void> ready_;
  NamedThread thread_;
};

}  // namespace parlavo::platform::atspi
