/*
 * Holds the process-wide state behind the fake engine: the script, per-name call counters, a
 * numbered trace and the log callback. Script access re-reads the script file under a lock, so an
 * edited file takes effect at the next call and restarts the counters. An index from next can be
 * passed to pick to choose a list entry, which delay and status_of then interpret. OwnedText and
 * TextList own the strings behind C pointers.
 */
#include "engine/fake/fake_state.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/transcribe/abi_support.hpp"

namespace parlavo::fake_engine {
namespace {

// A file that cannot be opened yields an empty string, so a missing script behaves like an empty
// one.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

transcribe_abi::LogRoute& log_route() {
  static transcribe_abi::LogRoute route;
  return route;
}

struct Trace {
  std::mutex mutex;
  std::uint64_t seq = 0;
};

Trace& trace_state() {
  static Trace state;
  return state;
}

}  // namespace

Script& script() {
  static Script instance;
  return instance;
}

// The caller must hold mutex_. The text is stored before parsing, so a bad script is reported once
// per content and leaves an empty object in force.
void Script::refresh() {
  const char* path = std::getenv("TRANSCRIBE_FAKE_SCRIPT");
  std::string text = (path && *path) ? read_file(path) : std::string();
  if (text == text_) return;
  text_ = text;
  counters_.clear();
  script_ = Json::object();
  if (text.empty()) return;
  try {
    script_ = Json::parse(text);
  } catch (const Json::exception& e) {
    std::fprintf(stderr, "transcribe fake: bad script %s: %s\n", path, e.what());
  }
}

Json Script::current() {
  std::lock_guard lock(mutex_);
  refresh();
  return script_;
}

std::size_t Script::next(const std::string& counter) {
  std::lock_guard lock(mutex_);
  refresh();
  // Returns the value before the increment: 0, 1, 2 and so on for each name.
  return counters_[counter]++;
}

Json Script::pick(const Json& list, std::size_t n) {
  if (!list.is_array() || list.empty()) return Json::object();
  // With three entries, n = 5 gives index 2.
  return list[std::min(n, list.size() - 1)];
}

void trace(Json line) {
  const char* path = std::getenv("TRANSCRIBE_FAKE_TRACE");
  if (!path || !*path) return;
  auto& state = trace_state();
  // Held through the write, so lines land in the file in seq order.
  std::lock_guard lock(state.mutex);
  Json ordered = Json::object();
  ordered["seq"] = ++state.seq;
  ordered.update(line);
  std::ofstream out(path, std::ios::app);
  out << ordered.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

void delay(const Json& entry) {
  if (!entry.is_object()) return;
  auto ms = entry.value("delay_ms", 0);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

transcribe_status status_of(const Json& entry) {
  return entry.is_object() ? entry.value("status", 0) : 0;
}

void set_log(transcribe_log_fn callback, void* user_data) { log_route().set(callback, user_data); }

void emit_log(std::int32_t level, const std::string& text) { log_route().emit(level, text); }

// {"hex": "ff00"} gives raw bytes, for texts that are not valid UTF-8.
std::string hex_bytes(const std::string& hex) {
  std::string bytes;
  // Takes two digits at a time, so a trailing odd digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

OwnedText OwnedText::from(const Json& value, std::string_view fallback) {
  if (value.is_null()) return {};
  if (value.is_string()) return {true, value.get<std::string>()};
  if (value.is_object() && value.contains("hex")) return {true, hex_bytes(value["hex"].get<std::string>())};
  return {true, std::string(fallback)};
}

void TextList::assign(const Json& value, const std::vector<std::string>& fallback) {
  items = value.is_array() ? value.get<std::vector<std::string>>() : fallback;
  pointers.clear();
  // Runs after items is complete, because growing it could move the strings. The pointers hold
  // until items changes.
  for (const auto& item : items) pointers.push_back(item.c_str());
}

}  // namespace parlavo::fake_engine
