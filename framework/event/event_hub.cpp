/*
 * Carries named JSON events to native callbacks and to the pages of windows. An emit checks the
 * name, calls the native listeners on the caller's thread and then posts a task; on the main
 * thread that task looks up the page subscriptions and hands each subscribed window one delivery.
 * An event aimed at a single hidden window may instead wait in a table until the window is shown.
 * One mutex guards these tables and is released before listeners or the page callback run.
 */
#include "framework/event/event_hub.hpp"

#include <fmt/format.h>

namespace parlavo::fw {

EventHub::EventHub(MainThread& main_thread, DeliverToPage deliver)
    : main_thread_(main_thread), deliver_(std::move(deliver)) {}

bool EventHub::valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // The ranges are spelled out so that the locale plays no part: `model:load-1` passes, `a.b`
    // fails at the dot, and the bytes of a non-ASCII letter fail too.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status EventHub::check_name(std::string_view name) const {
  if (valid_name(name)) return {};
  return fail(fmt::format(
      "invalid event name `{}`: only letters, digits and the characters `-`, `/`, `:` and `_` are allowed", name));
}

Status EventHub::emit(std::string_view name, RawJson payload) {
  if (auto s = check_name(name); !s) return s;
  // The callbacks are copied under the lock and called after it is released, so a listener may
  // itself call `listen`, `unlisten` or `emit` without deadlocking on the mutex. They run in the
  // order they were registered, since ids only grow.
  std::vector<std::function<void(const RawJson&)>> natives;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.first == name) natives.push_back(listener.second);
    }
  }
  for (const auto& fn : natives) fn(payload);
  // The empty target stands for every subscribed window. The payload can be moved only here, after
  // the listeners have read it.
  return post_delivery({}, std::string(name), std::move(payload));
}

Status EventHub::emit_to(std::string_view label, std::string_view name, RawJson payload) {
  if (auto s = check_name(name); !s) return s;
  {
    // Held instead of posted: no wake-up of the main thread or the page.
    std::lock_guard lock(mutex_);
    // Both conditions are needed: the event was marked and this window is hidden. Payloads 1, 4
    // and 2 sent in turn to one hidden window leave only 2 in the table, and each call reports
    // success.
    if (latest_only_.contains(name) && hidden_.contains(label)) {
      held_.insert_or_assign(std::pair{std::string(label), std::string(name)}, std::move(payload));
      return {};
    }
  }
  return post_delivery(std::string(label), std::string(name), std::move(payload));
}

void EventHub::keep_latest_while_hidden(std::string name) {
  std::lock_guard lock(mutex_);
  latest_only_.insert(std::move(name));
}

void EventHub::set_window_shown(std::string_view label, bool shown) {
  std::vector<std::pair<std::string, RawJson>> released;
  {
    std::lock_guard lock(mutex_);
    // Hiding only records the label; deliveries already posted still go out.
    if (!shown) {
      hidden_.emplace(label);
      return;
    }
    if (auto it = hidden_.find(label); it != hidden_.end()) hidden_.erase(it);
    // `held_` is sorted by window and then event, so the payloads of one window are released in
    // order of event name, not of emitting.
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->first.first != label) {
        ++it;
        continue;
      }
      released.emplace_back(it->first.second, std::move(it->second));
      it = held_.erase(it);
    }
  }
  for (auto& [name, payload] : released) (void)post_delivery(std::string(label), std::move(name), std::move(payload));
}

Status EventHub::post_delivery(std::string target, std::string name, RawJson payload) {
  const bool posted = main_thread_.post([this, alive = std::weak_ptr<const bool>(alive_), target = std::move(target),
                                         name = std::move(name), payload = std::move(payload)] {
    // This test has to come before anything that uses `this`.
    if (alive.expired()) return;
    deliver(target, name, payload);
  });
  if (!posted) return fail(fmt::format("event `{}` not sent: the main thread has ended", name));
  return {};
}

void EventHub::deliver(const std::string& target, const std::string& name, const RawJson& payload) {
  // Group the subscribed handlers by window, in subscription order.
  std::map<std::string, std::vector<std::uint64_t>> by_window;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, sub] : subscriptions_) {
      if (sub.name == name && (target.empty() || sub.label == target)) by_window[sub.label].push_back(sub.handler_id);
    }
  }
  for (auto& [label, handlers] : by_window) deliver_(label, PageEventDelivery{std::move(handlers), name, payload});
}

ListenerId EventHub::listen(std::string name, std::function<void(const RawJson&)> listener) {
  std::lock_guard lock(mutex_);
  // Native listeners and page subscriptions draw from the same counter, so an id from one table
  // never matches an entry in the other.
  const auto id = next_id_++;
  listeners_.emplace(id, std::pair{std::move(name), std::move(listener)});
  return id;
}

void EventHub::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

ListenerId EventHub::subscribe(std::string_view label, std::string name, std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  subscriptions_.emplace(id, Subscription{std::string(label), std::move(name), handler_id});
  return id;
}

void EventHub::unsubscribe(std::string_view label, ListenerId id) {
  std::lock_guard lock(mutex_);
  // A page may only end its own window's subscriptions.
  const auto it = subscriptions_.find(id);
  if (it != subscriptions_.end() && it->second.label == label) subscriptions_.erase(it);
}

// Native listeners belong to no window and stay.
void EventHub::forget_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [&](const auto& item) { return item.second.label == label; });
}

}  // namespace parlavo::fw
