/*
 * Hands out named spdlog loggers that all write through one distributing sink, so sinks and level
 * change for all of them at once. One mutex orders logger creation and every change to the shared
 * state. The console sink is added by the first get or add_sink, unless set_sinks came earlier.
 */
#include "runtime/log.hpp"

#include <algorithm>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "runtime/named_thread.hpp"

namespace parlavo::log {
namespace {

// Puts the full thread name (not the 15-byte OS name) into each line.
class ThreadNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override {
    const auto& name = current_thread_name();
    std::string_view shown = name.empty() ? std::string_view("unnamed") : std::string_view(name);
    dest.append(shown.data(), shown.data() + shown.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<ThreadNameFlag>(); }
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_default_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag has to be registered first, because set_pattern compiles the pattern and looks up
  // custom flags while doing so.
  formatter->add_flag<ThreadNameFlag>('*').set_pattern(std::string(kPattern));
  return formatter;
}

namespace {

// Every logger writes to one distributing sink, whose list of sinks can
// change while other threads log (changing a logger's own sink list cannot).
struct Shared {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> dispatch = std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum level = spdlog::level::info;
  bool initialised = false;
};

Shared& shared() {
  // Built on the first call, so loggers can be requested even during static initialisation.
  static Shared state;
  return state;
}

void ensure_default_sinks(Shared& state) {
  // set_sinks sets this flag too, so a list it left empty does not gain a console sink later.
  if (state.initialised) return;
  auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  console->set_formatter(make_default_formatter());
  state.dispatch->add_sink(console);
  state.initialised = true;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  std::string name(target);
  // Lookup and registration share one lock; otherwise two threads asking for the same new name
  // could both register it, and spdlog throws on a duplicate.
  if (auto existing = spdlog::get(name)) return existing;
  ensure_default_sinks(state);
  auto logger = std::make_shared<spdlog::logger>(name, state.dispatch);
  // A logger created after set_level starts at that level.
  logger->set_level(state.level);
  spdlog::register_logger(logger);
  return logger;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  state.dispatch->set_sinks(std::move(sinks));
  state.initialised = true;
}

void add_sink(const spdlog::sink_ptr& sink) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  ensure_default_sinks(state);
  state.dispatch->add_sink(sink);
}

void remove_sink(const spdlog::sink_ptr& sink) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  state.dispatch->remove_sink(sink);
}

void set_level(spdlog::level::level_enum level) {
  auto& state = shared();
  std::lock_guard lock(state.mutex);
  state.level = level;
  // Reaches every logger in spdlog's registry, including any that was not created by get.
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { logger->set_level(level); });
}

}  // namespace parlavo::log
