/*
 * Injects menu-key masks, either at once on the caller's thread or through a worker fed by a
 * queue. The hook's requests take the queue, so a slow injection holds up only the worker.
 */
#include "shortcuts/menu_mask.hpp"

#include <cstdio>

#include "runtime/named_thread.hpp"

namespace parlavo::shortcuts {

MenuMask::MenuMask(std::shared_ptr<MaskInjector> injector, std::function<Modifiers()> physical)
    : injector_(std::move(injector)), physical_(std::move(physical)) {}

MenuMask::~MenuMask() {
  // The worker's loop never takes this mutex, so joining under it cannot deadlock.
  std::lock_guard lock(worker_mutex_);
  if (requests_) requests_->close();
  if (worker_.joinable()) worker_.join();
}

void MenuMask::set_menu_mask(bool enabled) {
  // The exchange returns the old value, so only a change from off to on injects; switching on
  // twice masks once.
  const bool was = enabled_.exchange(enabled);
  if (was || !enabled) return;
  if (physical_ && (physical_() & mods::MENU_MODIFIERS)) inject_now();
}

void MenuMask::inject_now() {
  if (!injector_->inject_mask()) std::fputs("zindle-keys: menu mask injection failed\n", stderr);
}

void MenuMask::request_mask(const MaskRequest& request) {
  std::lock_guard lock(worker_mutex_);
  if (!requests_) {
    requests_ = std::make_shared<EventQueue<MaskRequest>>();
    worker_ = NamedThread("zindle-keys-mask", [this, requests = requests_] {
      for (;;) {
        MaskRequest next;
        // The hour is no deadline: a timeout just starts the next wait, and only closing the queue
        // ends the loop.
        const auto waited = requests->pop_for(std::chrono::hours(1), next);
        if (waited == EventQueue<MaskRequest>::Wait::Closed) break;
        if (waited == EventQueue<MaskRequest>::Wait::Got) serve(next);
      }
    });
  }
  requests_->push(request);
}

void MenuMask::serve(const MaskRequest& request) {
  if (request.kind == MaskRequest::Kind::MaskOnly) {
    inject_now();
    return;
  }
  if (!injector_->inject_mask_then_release(request)) {
    std::fputs("zindle-keys: mask before release failed, sending the release alone\n", stderr);
    // The application in front still has to see the key go up, even unmasked, or it would take it
    // as held.
    injector_->inject_release(request);
  }
}

}  // namespace parlavo::shortcuts
