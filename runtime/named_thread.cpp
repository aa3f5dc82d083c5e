/*
 * Names threads and gives them an alternate signal stack. The name is held in thread-local storage
 * twice, as a string for ordinary code and as a plain char array for signal handlers, while the
 * kernel gets a shortened copy. Since that state can only be set from the thread itself, both ways
 * of starting a thread call set_current_thread_name inside the new thread, ahead of the body.
 */
#include "runtime/named_thread.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace parlavo {
namespace {

thread_local std::string t_full_name;
thread_local char t_signal_safe_name[64] = {};

// The thread's alternate signal stack, switched off before it is freed.
struct AlternateStack {
  void* memory = nullptr;
  ~AlternateStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};
thread_local AlternateStack t_alternate_stack;
constexpr std::size_t kAlternateStackBytes = 64 * 1024;

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string os_thread_name(std::string_view full_name) {
  if (full_name.size() <= kOsThreadNameMax) return std::string(full_name);
  // Fourteen ASCII letters and a two-byte character make 16 bytes: byte 15 is a continuation byte,
  // so the cut moves back to 14 and the character is dropped whole.
  std::size_t cut = kOsThreadNameMax;
  while (cut > 0 && is_utf8_continuation(full_name[cut])) --cut;
  return std::string(full_name.substr(0, cut));
}

void set_current_thread_name(std::string_view full_name) {
  t_full_name = std::string(full_name);
  const std::size_t kept = std::min(full_name.size(), sizeof t_signal_safe_name - 1);
  std::memcpy(t_signal_safe_name, full_name.data(), kept);
  t_signal_safe_name[kept] = '\0';
  ensure_alternate_signal_stack();
  pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

const std::string& current_thread_name() { return t_full_name; }

const char* current_thread_name_signal_safe() { return t_signal_safe_name; }

void ensure_alternate_signal_stack() {
  if (t_alternate_stack.memory) return;
  stack_t current{};
  // A stack already installed by other code stays in place, and memory stays null, so the
  // destructor does not disable or free it.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  void* memory = std::malloc(kAlternateStackBytes);
  if (!memory) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = kAlternateStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  t_alternate_stack.memory = memory;
}

// The lambda copies name_ so that name() still answers; this needs name_ declared before thread_.
NamedThread::NamedThread(std::string name, std::move_only_function<void(std::stop_token)> body)
    : name_(std::move(name)),
      thread_([thread_name = name_, body = std::move(body)](std::stop_token stop) mutable {
        set_current_thread_name(thread_name);
        body(std::move(stop));
      }) {}

NamedThread::NamedThread(std::string name, std::move_only_function<void()> body)
    : NamedThread(std::move(name), [body = std::move(body)](std::stop_token) mutable { body(); }) {}

void start_detached_thread(std::string name, std::move_only_function<void()> body) {
  std::thread([name = std::move(name), body = std::move(body)]() mutable {
    set_current_thread_name(name);
    body();
  }).detach();
}

}  // namespace parlavo
