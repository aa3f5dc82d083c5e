#pragma once
// Runs a function on a new thread with a stack of a given size and waits for
// it; the generated context is built this way at start-up.

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace parlavo::fw {

struct ThreadOutcome {
  enum class Kind { NotStarted, Panicked } kind;
  std::string message;  // the escaping exception's what() when Panicked
};

template <class F>
auto run_on_large_stack(std::size_t stack_bytes, F&& fn) -> std::expected<std::invoke_result_t<F>, ThreadOutcome> {
  using R = std::invoke_result_t<F>;
  struct Job {
    std::remove_cvref_t<F> fn;
    std::optional<R> result;
    std::optional<std::string> panic;
    static void* main(void* self) {
      auto* job = static_cast<Job*>(self);
      try {
        job->result.emplace(job->fn());
      } catch (const std::exception& e) {
        job->panic = e.what();
      } catch (...) {
        job->panic = "unknown exception";
      }
      return nullptr;
    }
  };
  Job job{std::forward<F>(fn), std::nullopt, std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(ThreadOutcome{ThreadOutcome::Kind::NotStarted, {}});
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_create(&thread, &attr, &Job::main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::unexpected(ThreadOutcome{ThreadOutcome::Kind::NotStarted, {}});
  pthread_join(thread, nullptr);
  if (job.panic) return std::unexpected(ThreadOutcome{ThreadOutcome::Kind::Panicked, *job.panic});
  return std::move(*job.result);
}

}  // namespace parlavo::fw
