/*
 * Brings tasks from any thread onto the thread that runs a GLib main context. Posted tasks gather
 * in a locked queue that one source empties in batches, while each delayed task gets its own
 * timeout source. Both routes log a std::exception and carry on; run_on_main, when already on the
 * main thread, calls the task directly and lets it propagate.
 */
#include "runtime/main_loop.hpp"

#include <glib.h>

#include <algorithm>

#include "runtime/log.hpp"

namespace parlavo {

MainLoop::MainLoop(GMainContext* context)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default())),
      loop_(g_main_loop_new(context_, FALSE)),
      owner_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() {
  // Run what is still queued so no posted work is silently lost.
  pump();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void MainLoop::post_to_main(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Only the first post since the last drain attaches a source: three quick posts make one
    // source and one batch of three.
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  if (!schedule) return;
  GSource* source = g_idle_source_new();
  // Idle sources default to a lower priority, where busy default-priority sources could hold tasks
  // back.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &MainLoop::drain_trampoline, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void MainLoop::run_on_main(std::function<void()> task) {
  if (is_main_thread()) {
    task();
  } else {
    post_to_main(std::move(task));
  }
}

namespace {

void run_logged(std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::get("parlavo_app_lib::runtime")->error("main-thread task failed: {}", e.what());
  }
}

int run_timed_task(void* task) {
  run_logged(*static_cast<std::function<void()>*>(task));
  return G_SOURCE_REMOVE;
}

void delete_timed_task(void* task) { delete static_cast<std::function<void()>*>(task); }

}  // namespace

void MainLoop::post_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  // Negative delays become 0, and rounding up keeps a task from running early: 1.2 ms waits 2 ms.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::steady_clock::duration{}));
  GSource* source = g_timeout_source_new(static_cast<guint>(ms.count()));
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // GLib calls delete_timed_task when the source is destroyed, whether or not it fired.
  g_source_set_callback(source, &run_timed_task, new std::function<void()>(std::move(task)), &delete_timed_task);
  g_source_attach(source, context_);
  g_source_unref(source);
}

int MainLoop::drain_trampoline(void* self) {
  static_cast<MainLoop*>(self)->drain();
  return G_SOURCE_REMOVE;
}

void MainLoop::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Swapped and unflagged under one lock, so a task posted while the batch runs attaches a new
    // source and waits for that.
    batch.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& task : batch) run_logged(task);
}

void MainLoop::run() {
  // Until this call, the constructing thread counts as the owner.
  owner_ = std::this_thread::get_id();
  g_main_loop_run(loop_);
}

void MainLoop::quit() { g_main_loop_quit(loop_); }

std::size_t MainLoop::pump() {
  std::size_t iterations = 0;
  while (g_main_context_iteration(context_, FALSE)) ++iterations;
  return iterations;
}

}  // namespace parlavo
