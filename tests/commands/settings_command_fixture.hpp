/*
 * Gives command tests a store, an event hub and recording doubles, all wired together in one
 * fixture. The doubles append each call as a short text to a journal and answer from fields that a
 * test sets beforehand. Events and page deliveries go into one shared list guarded by a mutex,
 * since they may come from other threads, and two waiting helpers search it by prefix. Native
 * events can simply be waited for, but page deliveries need the main loop to be pumped.
 * Declaration order in the fixture matters, because later members hold references to earlier ones.
 */
#pragma once
// A real settings store in a temporary data directory, a real event hub
// whose native listeners collect what the commands announce, and doubles for
// the neighbours that are not built yet (shortcut manager, account gate,
// window/overlay/tray effects). Every double notes whether
// SETTINGS_WRITE_LOCK was held when it was called.

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/json.hpp"
#include "shortcuts/bindings_ports.hpp"
#include "commands/settings_effects.hpp"
#include "framework/core/main_thread.hpp"
#include "framework/event/event_hub.hpp"
#include "runtime/log.hpp"
#include "runtime/main_loop.hpp"
#include "settings/settings_store.hpp"
#include "settings/write_lock.hpp"
#include "tests/settings/test_support.hpp"

namespace parlavo::commands::testing {

using settings::testing::ManualScheduler;
using settings::testing::TempDir;

// Speaks for the calling thread only: a double called on another thread notes false even while the
// test's thread holds the lock.
inline bool lock_held() { return settings::SETTINGS_WRITE_LOCK.held_by_this_thread(); }

// Lines logged under the command layer's targets while it lives.
class CommandLog {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };
  // The level drops to trace so that lines below info reach the sink as well.
  CommandLog() : sink_(std::make_shared<Sink>()) {
    log::set_level(spdlog::level::trace);
    log::add_sink(sink_);
  }
  ~CommandLog() {
    log::remove_sink(sink_);
    // Goes back to info whatever the level was before the constructor ran.
    log::set_level(spdlog::level::info);
  }
  // Returns copies in logging order, so the result stays valid after `clear` or further logging.
  std::vector<std::string> at(spdlog::level::level_enum level) const {
    std::lock_guard lock(sink_->mutex_lines);
    std::vector<std::string> out;
    for (const auto& line : sink_->lines) {
      if (line.level == level) out.push_back(line.text);
    }
    return out;
  }
  std::vector<std::string> warnings() const { return at(spdlog::level::warn); }
  void clear() {
    std::lock_guard lock(sink_->mutex_lines);
    sink_->lines.clear();
  }

 private:
  // The base class holds its own mutex around `sink_it_`, but `at` and `clear` reach the lines
  // from outside it, hence the second mutex.
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::mutex mutex_lines;
    std::vector<Line> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      // The logger name is a view without a terminating zero, so it is rebuilt from pointer and
      // length. Matching by prefix also lets through loggers nested under this target.
      if (!std::string_view(msg.logger_name.data(), msg.logger_name.size()).starts_with("parlavo_app_lib::shortcut")) {
        return;
      }
      std::lock_guard lock(mutex_lines);
      // The payload refers to a buffer that is only valid during this call, so the text is copied.
      lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

class FakeEffects : public SettingsEffects {
 public:
  void apply_window_theme(settings::Theme theme) override { note(std::string("theme ") + settings::to_text(theme)); }
  // Notes the flag as it stands at the moment of the call. A command that updates the overlay
  // before raising the flag therefore shows up as "overlay off".
  void update_overlay_position() override {
    note(overlay ? (overlay->enabled ? "overlay on" : "overlay off") : "overlay");
  }
  void update_tray_menu(std::string_view language) override { note("tray menu " + std::string(language)); }
  void set_tray_visibility(bool visible) override { note(visible ? "tray shown" : "tray hidden"); }

  OverlayFlag* overlay = nullptr;
  std::vector<std::string> calls;
  bool called_under_lock = false;

 private:
  void note(std::string call) {
    // Sticky: one call under the lock keeps the mark set, whatever follows.
    called_under_lock |= lock_held();
    calls.push_back(std::move(call));
  }
};

class FakeGate : public shortcuts::HotkeyGate {
 public:
  bool hotkeys_allowed() const override { return allowed; }
  bool allowed = true;
};

class FakeListener : public shortcuts::KeyListener {
 public:
  explicit FakeListener(std::deque<shortcuts::KeyCaptureEvent> events) : events_(std::move(events)) {}
  // Plays the scripted events in order; an empty result means the script has run out.
  std::optional<shortcuts::KeyCaptureEvent> next_event() override {
    if (events_.empty()) return std::nullopt;
    auto event = events_.front();
    events_.pop_front();
    return event;
  }
  void stop() override { *stopped_ = true; }
  // Shared so that a test can still see whether `stop` was called after the listener has been
  // destroyed.
  std::shared_ptr<bool> stopped_ = std::make_shared<bool>(false);

 private:
  std::deque<shortcuts::KeyCaptureEvent> events_;
};

// The shortcut manager double: a journal of calls and scripted answers.
class FakeShortcuts : public shortcuts::ShortcutManager {
 public:
  explicit FakeShortcuts(settings::SettingsStore& store) : store_(store) {}

  // The journal tells the two modes apart by the last word: id `x` with key `f5` and no
  // registration gives "set_binding x f5 store".
  Result<shortcuts::BindingResponse> set_binding(std::string_view id, std::string_view binding, bool register_keys) override {
    note("set_binding " + std::string(id) + " " + std::string(binding) + (register_keys ? " register" : " store"));
    return set_binding_answer;
  }
  Status register_binding(const settings::ShortcutBinding& binding) override {
    note("register " + binding.id);
    return register_answer;
  }
  Status unregister_binding(const settings::ShortcutBinding& binding) override {
    note("unregister " + binding.id);
    return unregister_answer;
  }
  void sync_cleanup_only_shortcuts(const settings::BindingMap& bindings, bool enabled) override {
    note(std::string("sync_cleanup ") + (enabled ? "on" : "off") + " " + std::to_string(bindings.size()));
  }
  std::vector<std::string> register_all_shortcuts(settings::KeyboardImplementation backend) override {
    note(std::string("register_all ") + settings::to_text(backend));
    return reset_ids;
  }
  void unregister_all_shortcuts(settings::KeyboardImplementation backend) override {
    // Unregistering comes before the new backend is stored.
    note(std::string("unregister_all ") + settings::to_text(backend) + " stored " +
         settings::to_text(store_.get_settings().keyboard_implementation));
  }
  // The prefix makes a mapped key recognisable in the stored settings: `f5` comes back as
  // "mapped+f5".
  std::string binding_for_implementation(std::string_view id, std::string_view key,
                                         settings::KeyboardImplementation backend) override {
    note("binding_for " + std::string(id) + " " + std::string(key) + " " + settings::to_text(backend));
    return "mapped+" + std::string(key);
  }
  std::shared_ptr<shortcuts::ZindleKeysState> hook_state() override { return state; }
  Status start_hook_backend() override {
    note("start_hook");
    // A scripted failure returns before `state` is touched, so a failed start does not look like a
    // running hook.
    if (!start_answer) return start_answer;
    state = std::make_shared<shortcuts::ZindleKeysState>();
    return {};
  }
  Result<std::unique_ptr<shortcuts::KeyListener>> create_key_listener() override {
    note("create_listener");
    if (!listener_error.empty()) return fail(listener_error);
    // The script is copied, so each listener created replays it from the beginning.
    auto listener = std::make_unique<FakeListener>(listener_events);
    // Taken before ownership passes to the caller, after which the fixture has no other way to
    // reach the listener.
    last_listener_stopped = listener->stopped_;
    return listener;
  }

  std::vector<std::string> calls;
  bool called_under_lock = false;
  // Until a test changes them, this answer and the statuses below all report success.
  Result<shortcuts::BindingResponse> set_binding_answer = shortcuts::BindingResponse{true, std::nullopt, std::nullopt};
  Status register_answer;
  Status unregister_answer;
  Status start_answer;
  std::vector<std::string> reset_ids;
  std::shared_ptr<shortcuts::ZindleKeysState> state;
  std::string listener_error;
  std::deque<shortcuts::KeyCaptureEvent> listener_events;
  std::shared_ptr<bool> last_listener_stopped;

 private:
  void note(std::string call) {
    called_under_lock |= lock_held();
    calls.push_back(std::move(call));
  }
  settings::SettingsStore& store_;
};

class CommandTest : public ::testing::Test {
 protected:
  CommandTest() {
    listen("settings-changed");
    // The effects double only borrows the flag, which is declared before it and so outlives it.
    effects_.overlay = &overlay_;
  }

  // Collects every emission of `name`, noting whether the lock was held.
  void listen(const std::string& name) {
    events_.listen(name, [this, name](const fw::RawJson& payload) {
      std::lock_guard lock(emitted_mutex_);
      // Asked inside the listener, on whichever thread runs it, and kept until the fixture ends;
      // `clear_emitted` does not reset it.
      emitted_under_lock_ |= lock_held();
      emitted_.push_back(name + " " + payload.text);
      emitted_cv_.notify_all();
    });
  }
  std::vector<std::string> emitted() {
    std::lock_guard lock(emitted_mutex_);
    return emitted_;
  }
  void clear_emitted() {
    std::lock_guard lock(emitted_mutex_);
    emitted_.clear();
  }
  // Waits until something of `name` was emitted (a capture thread emits).
  std::string wait_for_emitted(const std::string& prefix) {
    std::unique_lock lock(emitted_mutex_);
    std::string found;
    // The list is searched before any waiting, so an entry collected earlier satisfies the call at
    // once. To wait for a new one, call `clear_emitted` first.
    const bool seen = emitted_cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : emitted_) {
        if (e.starts_with(prefix)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no " << prefix;
    return found;
  }

  // Waits until a page delivery starting with `prefix` came, running the
  // main thread's tasks (which deliver to pages) meanwhile.
  std::string wait_for_page_delivery(const std::string& prefix) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Pumped before the mutex is taken: the delivery callback locks the same non-recursive mutex
      // and would deadlock otherwise.
      loop_.pump();
      std::unique_lock lock(emitted_mutex_);
      for (const auto& e : emitted_) {
        if (e.starts_with(prefix)) return e;
      }
      // The wait is short because a page delivery can only arrive through the next `pump`; an
      // emission from another thread ends it sooner.
      emitted_cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no " << prefix;
    return {};
  }

  settings::SettingsStore& store() { return *store_; }
  nlohmann::json stored() { return store_->get_settings().to_json_value(); }

  // What the listeners collected; declared first so that it outlives every
  // part that emits.
  std::mutex emitted_mutex_;
  std::condition_variable emitted_cv_;
  std::vector<std::string> emitted_;
  bool emitted_under_lock_ = false;

  TempDir temp_;
  ManualScheduler scheduler_;
  // Built after the directory and the scheduler it uses. Its delayed work goes through the manual
  // scheduler, not through a timer of its own.
  std::unique_ptr<settings::SettingsStore> store_ =
      std::make_unique<settings::SettingsStore>(settings::SettingsStoreConfig{
          temp_.path() / "data", scheduler_.schedule(), make_system_clock(), std::chrono::milliseconds(100)});
  MainLoop loop_;
  fw::MainThread main_thread_{loop_};
  // Page deliveries are collected as "page:LABEL NAME PAYLOAD".
  fw::EventHub events_{main_thread_, [this](std::string_view label, fw::PageEventDelivery delivery) {
                         std::lock_guard lock(emitted_mutex_);
                         emitted_.push_back("page:" + std::string(label) + " " + delivery.name + " " +
                                            delivery.payload.text);
                         emitted_cv_.notify_all();
                       }};
  CommandLog log_;
  OverlayFlag overlay_;
  FakeEffects effects_;
  FakeGate gate_;
  // Keeps a reference to the store, so it has to be declared after `store_`.
  FakeShortcuts shortcuts_{*store_};

  bool emitted_under_lock() {
    std::lock_guard lock(emitted_mutex_);
    return emitted_under_lock_;
  }
};

}  // namespace parlavo::commands::testing
