#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace parlavo {

// The main thread's event loop on a GLib main context. Every window call and
// every paste runs here. Tasks run in the order they were handed in, whichever
// of the two posting flavours was used.
class MainLoop {
 public:
  // `context` null means GLib's default context (the one GTK runs). The
  // constructing thread is the main thread.
  explicit MainLoop(GMainContext* context = nullptr);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Always queues, even when called on the main thread.
  void post_to_main(std::function<void()> task);
  // Runs inline when called on the main thread, otherwise queues.
  void run_on_main(std::function<void()> task);
  // A one-shot timer: runs the task on the main thread once `delay` has
  // passed (rounded up to whole milliseconds), the loop serving other work
  // meanwhile. Not ordered against the posted tasks.
  void post_after(std::chrono::steady_clock::duration delay, std::function<void()> task);

  bool is_main_thread() const { return std::this_thread::get_id() == owner_; }

  // Runs the loop on the calling (main) thread until quit().
  void run();
  void quit();

  // Dispatches everything that is ready without blocking; returns how many
  // loop iterations did work. Tests drive the loop with this.
  std::size_t pump();

  GMainContext* context() const { return context_; }

 private:
  static int drain_trampoline(void* self);
  void drain();

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace parlavo
