#pragma once
// Events from the core to the windows (and to the core's own listeners):
// a name and a JSON payload, sent to every window or to one window by label.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/main_thread.hpp"
#include "framework/core/types.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

using ListenerId = std::uint64_t;

// What one window receives for one event: the page-side handlers subscribed
// to it, the name and the payload.
struct PageEventDelivery {
  std::vector<std::uint64_t> handler_ids;
  std::string name;
  RawJson payload;
};

// Hands a delivery to the page of a window; called on the main thread.
using DeliverToPage = std::function<void(std::string_view label, PageEventDelivery delivery)>;

class EventHub {
 public:
  EventHub(MainThread& main_thread, DeliverToPage deliver);

  // Letters, digits, '-', '/', ':' and '_'; not empty.
  static bool valid_name(std::string_view name);

  // Any thread. Native listeners run at once on the emitting thread; the
  // pages get the event from one main-thread task, in emitting order per
  // thread. Only windows with a subscription for the name receive it.
  Status emit(std::string_view name, RawJson payload);
  // Only the page of window `label`; native listeners are not called.
  Status emit_to(std::string_view label, std::string_view name, RawJson payload);

  ListenerId listen(std::string name, std::function<void(const RawJson&)> listener);
  void unlisten(ListenerId id);

  // Page subscriptions (the event commands). Returns the subscription's id.
  ListenerId subscribe(std::string_view label, std::string name, std::uint64_t handler_id);
  void unsubscribe(std::string_view label, ListenerId id);
  // A page reloaded or its window went away: its subscriptions end.
  void forget_window(std::string_view label);

  // An event whose pages draw only its latest payload (a level meter): sent
  // to a hidden window, it is held, each one replacing the one before, and
  // the last is delivered when the window is shown. A shown window gets
  // every one. Only `emit_to` holds; a broadcast goes out as it is.
  void keep_latest_while_hidden(std::string name);
  // Main thread: the host's word that a window was shown or hidden. A
  // window it has not spoken of counts as shown.
  void set_window_shown(std::string_view label, bool shown);

 private:
  struct Subscription {
    std::string label, name;
    std::uint64_t handler_id;
  };
  Status check_name(std::string_view name) const;
  Status post_delivery(std::string target, std::string name, RawJson payload);
  void deliver(const std::string& target, const std::string& name, const RawJson& payload);

  MainThread& main_thread_;
  DeliverToPage deliver_;
  // Deliveries posted to the main thread hold it weakly: one still queued
  // when the hub goes is dropped instead of reading a hub that is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  std::mutex mutex_;  // guards the fields below
  ListenerId next_id_ = 1;
  std::map<ListenerId, std::pair<std::string, std::function<void(const RawJson&)>>> listeners_;
  std::map<ListenerId, Subscription> subscriptions_;
  std::set<std::string, std::less<>> latest_only_;
  std::set<std::string, std::less<>> hidden_;
  // (window, event) → the latest payload held for it while hidden.
  std::map<std::pair<std::string, std::string>, RawJson> held_;
};

}  // namespace parlavo::fw
