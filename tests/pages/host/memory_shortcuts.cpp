/*
 * Holds hotkey registrations in a map from combination to handler, with a mutex around each access
 * so that calls may come from different threads. Nothing here invokes the handlers.
 */
#include "memory_shortcuts.hpp"

#include <map>
#include <mutex>
#include <string>

namespace parlavo::pagehost {
namespace {

class MemoryGlobalShortcuts final : public fw::GlobalShortcuts {
 public:
  bool is_registered(std::string_view shortcut) const override {
    std::lock_guard lock(mutex_);
    return held_.contains(std::string(shortcut));
  }
  Status register_shortcut(std::string_view shortcut, fw::ShortcutHandler handler) override {
    std::lock_guard lock(mutex_);
    // A duplicate leaves the first handler in place and returns an error.
    if (!held_.emplace(std::string(shortcut), std::move(handler)).second) {
      return fail("the shortcut " + std::string(shortcut) + " is registered already");
    }
    return {};
  }
  Status unregister(std::string_view shortcut) override {
    std::lock_guard lock(mutex_);
    // Erasing an unknown combination does nothing, so unregistering succeeds either way.
    held_.erase(std::string(shortcut));
    return {};
  }
  Status unregister_all() override {
    std::lock_guard lock(mutex_);
    held_.clear();
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, fw::ShortcutHandler, std::less<>> held_;
};

}  // namespace

// Each call returns a new, empty registry that shares nothing with earlier ones.
std::shared_ptr<fw::GlobalShortcuts> memory_global_shortcuts() { return std::make_shared<MemoryGlobalShortcuts>(); }

}  // namespace parlavo::pagehost
