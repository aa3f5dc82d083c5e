/*
 * Lets a test play the keyboard, the global-shortcut service and the log, and see what the
 * shortcut code does with them. A key pressed on ManualKeyboard runs the callbacks of the live
 * hooks its factory made, on the calling thread. The calls that follow reach HandlerLog, where
 * wait_for() bridges the gap when they come from another thread. FakeGlobalShortcuts takes the
 * other route: fire() calls a registered handler directly. Hooks and the log's handler point back
 * to the object that made them, so the keyboard and the log must outlive the code under test.
 */
#pragma once
// Doubles for the shortcut tests: a keyboard hook driven by hand, the
// framework's global-shortcut service in memory, a recorder of the shortcut
// handler's calls that a test can wait on, and the info lines logged.

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/desktop/shortcut.hpp"
#include "framework/services/interfaces.hpp"
#include "runtime/log.hpp"
#include "settings/shortcut_binding.hpp"
#include "settings/write_lock.hpp"
#include "shortcuts/keyboard_listener.hpp"

namespace parlavo::shortcuts::testing {

// The keyboard: inputs go straight to the listener's callbacks; physically
// held modifiers follow the modifier keys pressed.
class ManualKeyboard {
 public:
  InputHookFactory factory() {
    return [this](HookCallbacks callbacks) -> Result<std::unique_ptr<InputHook>> {
      std::lock_guard lock(mutex_);
      // Counted before the refusal, so a failed attempt to make a hook counts too.
      ++hooks_created_;
      if (refuse_) return fail("no raw keyboard input on this display");
      auto hook = std::make_unique<Hook>(*this);
      // Keyed by the hook's address, which its destructor uses to take the entry out again. Shared
      // ownership keeps the callbacks alive for a key() call that has already copied the list.
      callbacks_[hook.get()] = std::make_shared<HookCallbacks>(std::move(callbacks));
      return hook;
    };
  }
  void refuse() { refuse_ = true; }
  int hooks_created() {
    std::lock_guard lock(mutex_);
    return hooks_created_;
  }

  // The callbacks run before physical_ changes, so a listener that asks for the physical modifiers
  // while it handles LCONTROL down does not yet see CTRL_LEFT. A key that is no modifier has bit 0
  // and leaves physical_ as it was.
  void key(std::uint16_t vk_code, bool down, bool extended = false) {
    const Modifiers bit = modifier_of(vk_code);
    // current() returns a copy and lets go of the lock, because a callback may call
    // physical_modifiers(), which takes the same non-recursive mutex.
    for (const auto& callbacks : current()) callbacks->key(KeyInput{vk_code, 0, extended, down, false});
    std::lock_guard lock(mutex_);
    physical_ = down ? (physical_ | bit) : (physical_ & ~bit);
  }
  void tap(std::uint16_t vk_code) {
    key(vk_code, true);
    key(vk_code, false);
  }

 private:
  class Hook final : public InputHook {
   public:
    explicit Hook(ManualKeyboard& keyboard) : keyboard_(keyboard) {}
    ~Hook() override {
      std::lock_guard lock(keyboard_.mutex_);
      keyboard_.callbacks_.erase(this);
    }
    Modifiers physical_modifiers() override {
      std::lock_guard lock(keyboard_.mutex_);
      return keyboard_.physical_;
    }
    void set_blocked(std::vector<platform::KeyCombination>) override {}

   private:
    ManualKeyboard& keyboard_;
  };

  // Codes outside these five give 0, so pressing RSHIFT, for example, reaches the callbacks but
  // does not show as physically held.
  static Modifiers modifier_of(std::uint16_t code) {
    switch (code) {
      case vk::LCONTROL: return mods::CTRL_LEFT;
      case vk::RCONTROL: return mods::CTRL_RIGHT;
      case vk::LSHIFT: return mods::SHIFT_LEFT;
      case vk::LMENU: return mods::ALT_LEFT;
      case vk::LWIN: return mods::SUPER_LEFT;
      default: return 0;
    }
  }
  std::vector<std::shared_ptr<HookCallbacks>> current() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<HookCallbacks>> out;
    for (const auto& [hook, callbacks] : callbacks_) out.push_back(callbacks);
    return out;
  }

  std::mutex mutex_;
  std::map<const InputHook*, std::shared_ptr<HookCallbacks>> callbacks_;
  Modifiers physical_ = 0;
  int hooks_created_ = 0;
  bool refuse_ = false;
};

// The framework's service, in memory. Combinations "held by another
// application" are refused as the X server refuses a grab.
class FakeGlobalShortcuts final : public fw::GlobalShortcuts {
 public:
  bool is_registered(std::string_view text) const override {
    std::lock_guard lock(mutex_);
    return table_.contains(key_of(text));
  }
  Status register_shortcut(std::string_view text, fw::ShortcutHandler handler) override {
    // Stays set once a registration has come in while the calling thread held the settings write
    // lock; a test reads it afterwards.
    if (settings::SETTINGS_WRITE_LOCK.held_by_this_thread()) registered_under_lock = true;
    auto parsed = fw::parse_shortcut(text);
    if (!parsed) return std::unexpected(parsed.error());
    std::lock_guard lock(mutex_);
    // The parsed text is the key, so two spellings of one combination meet in the same entry.
    // Registering a combination again replaces its handler and succeeds.
    if (taken_.contains(parsed->text())) return fail("already registered by another application");
    table_[parsed->text()] = std::move(handler);
    return {};
  }
  // Registered as held only for a while; the registration itself as above.
  Status register_transient(std::string_view text, fw::ShortcutHandler handler) override {
    auto done = register_shortcut(text, std::move(handler));
    // Locked after register_shortcut() has returned, since that call takes the same mutex itself.
    std::lock_guard lock(mutex_);
    if (done) transient_.insert(key_of(text));
    return done;
  }
  Status unregister(std::string_view text) override {
    std::lock_guard lock(mutex_);
    // Erasing an absent key does nothing, so unregistering an unknown combination succeeds.
    table_.erase(key_of(text));
    transient_.erase(key_of(text));
    return {};
  }
  std::set<std::string> transient() const {
    std::lock_guard lock(mutex_);
    return transient_;
  }
  Status unregister_all() override {
    std::lock_guard lock(mutex_);
    table_.clear();
    return {};
  }

  // The text must parse, as the result is used without a check.
  void take_by_other_application(std::string_view text) { taken_.insert(fw::parse_shortcut(text)->text()); }
  std::set<std::string> registered() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [k, v] : table_) out.insert(k);
    return out;
  }
  void fire(std::string_view text, fw::ShortcutState state) {
    fw::ShortcutHandler handler;
    {
      std::lock_guard lock(mutex_);
      // The handler is copied out and called after the lock is released, so it may register or
      // unregister shortcuts itself. at() throws if the combination is not registered.
      handler = table_.at(key_of(text));
    }
    handler(key_of(text), state);
  }

  bool registered_under_lock = false;

 private:
  // Text that does not parse is looked up as it stands.
  static std::string key_of(std::string_view text) {
    auto parsed = fw::parse_shortcut(text);
    return parsed ? parsed->text() : std::string(text);
  }

  mutable std::mutex mutex_;
  std::map<std::string, fw::ShortcutHandler> table_;
  std::set<std::string> taken_;
  std::set<std::string> transient_;
};

// A binding of `id` to the key string `key`.
inline settings::ShortcutBinding binding(std::string id, std::string key) {
  settings::ShortcutBinding b;
  b.id = std::move(id);
  b.current_binding = std::move(key);
  return b;
}

// The shortcut handler's calls, in order.
class HandlerLog {
 public:
  struct Call {
    std::string binding;
    std::string hotkey;
    bool pressed;
    bool operator==(const Call&) const = default;
  };

  auto handler() {
    return [this](std::string_view binding, std::string_view hotkey, bool pressed) {
      std::lock_guard lock(mutex_);
      calls_.push_back({std::string(binding), std::string(hotkey), pressed});
      changed_.notify_all();
    };
  }
  // Waits (up to a generous bound) until `count` calls have come.
  std::vector<Call> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // After ten seconds this returns whatever has come, so a missing call fails the caller's
    // comparison and does not hang the test. The result can also hold more than `count` calls.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    return calls_;
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// The info lines logged while it lives.
class InfoLines {
 public:
  InfoLines() : sink_(std::make_shared<Sink>()) { log::add_sink(sink_); }
  ~InfoLines() { log::remove_sink(sink_); }
  // A copy would share the sink and take it off the log when destroyed, while the other object
  // still relied on it.
  InfoLines(const InfoLines&) = delete;
  InfoLines& operator=(const InfoLines&) = delete;
  std::vector<std::string> starting_with(std::string_view prefix) {
    std::lock_guard lock(sink_->lines_mutex);
    std::vector<std::string> out;
    for (const auto& line : sink_->lines) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    // A second mutex, because the one in base_sink guards the writing side and is not reachable
    // from starting_with().
    std::mutex lines_mutex;
    std::vector<std::string> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (msg.level != spdlog::level::info) return;
      std::lock_guard lock(lines_mutex);
      // The payload is a view of the message before any pattern is applied, so it is copied, and a
      // line begins with the message's own text.
      lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print calls when a comparison
// fails.
inline void PrintTo(const HandlerLog::Call& call, std::ostream* out) {
  *out << call.binding << " " << call.hotkey << (call.pressed ? " pressed" : " released");
}

}  // namespace parlavo::shortcuts::testing
