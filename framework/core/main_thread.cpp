/*
 * Hands tasks to the event loop unless closed_ is set, in which case the task is dropped and false
 * comes back; true means the loop received the task.
 */
#include "framework/core/main_thread.hpp"

namespace parlavo::fw {

bool MainThread::post(std::function<void()> task) {
  if (closed_.load()) return false;
  loop_.post_to_main(std::move(task));
  return true;
}

bool MainThread::invoke(std::function<void()> task) {
  if (closed_.load()) return false;
  loop_.run_on_main(std::move(task));
  return true;
}

bool MainThread::post_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  if (closed_.load()) return false;
  loop_.post_after(delay, std::move(task));
  return true;
}

}  // namespace parlavo::fw
