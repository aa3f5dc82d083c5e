#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace parlavo {

// Linux keeps at most 15 bytes of a thread's name; the log keeps the full one.
inline constexpr std::size_t kOsThreadNameMax = 15;

// The name the kernel gets: cut to 15 bytes without splitting a UTF-8 sequence.
std::string os_thread_name(std::string_view full_name);

// Names the calling thread: the OS name (shortened) and the full name that
// log lines carry.
void set_current_thread_name(std::string_view full_name);

// The full name given to the calling thread, or "" when it was never named.
const std::string& current_thread_name();

// The same name (its first 63 bytes) as a C string that a fatal-signal
// handler may read: plain thread-local bytes, no allocation on access.
const char* current_thread_name_signal_safe();

// Gives the calling thread an alternate signal stack, so a handler of a
// fatal signal can run after a stack overflow. Named threads get one when
// they are named; freed when the thread ends.
void ensure_alternate_signal_stack();

// A joining thread that carries a name from its first instruction on: the
// one way the program starts a thread it owns. Destroying it asks the body
// to stop and waits for it.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(std::string name, std::move_only_function<void(std::stop_token)> body);
  // For a body that does not look at the stop request.
  NamedThread(std::string name, std::move_only_function<void()> body);

  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&&) noexcept = default;

  const std::string& name() const { return name_; }
  bool joinable() const { return thread_.joinable(); }
  void request_stop() { thread_.request_stop(); }
  void join() { thread_.join(); }
  // Only for a thread that ends its owner: it cannot wait for itself.
  void detach() { thread_.detach(); }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::string name_;
  std::jthread thread_;
};

// Starts a named thread that nobody joins: only for work that must be left
// to end by itself (a call that may never return, a wait that outlives its
// caller). `body` must own, or share ownership of, everything it touches:
// the program may shut down while it runs. Throws std::system_error when
// the thread cannot start.
void start_detached_thread(std::string name, std::move_only_function<void()> body);

}  // namespace parlavo
