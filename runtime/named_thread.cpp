#include "runtime/named_thread.hpp"

#include <pthread.h>

namespace parlavo {
namespace {

thread_local std::string t_full_name;

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string os_thread_name(std::string_view full_name) {
  if (full_name.size() <= kOsThreadNameMax) return std::string(full_name);
  std::size_t cut = kOsThreadNameMax;
  while (cut > 0 && is_utf8_continuation(full_name[cut])) --cut;
  return std::string(full_name.substr(0, cut));
}

void set_current_thread_name(std::string_view full_name) {
  t_full_name = std::string(full_name);
  pthread_setname_np(pthread_self(), os_thread_name(full_name).c_str());
}

const std::string& current_thread_name() { return t_full_name; }

NamedThread::NamedThread(std::string name, std::function<void(std::stop_token)> body)
    : name_(std::move(name)),
      thread_([thread_name = name_, body = std::move(body)](std::stop_token stop) {
        set_current_thread_name(thread_name);
        body(std::move(stop));
      }) {}

}  // namespace parlavo
