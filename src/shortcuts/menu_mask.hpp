#pragma once
// The menu-key mask: a press and release of an unassigned key put in front
// of a Windows- or Alt-key release so that the release does not act as a
// lone menu-key press. The switch turns masking of every such release on
// while a dictation runs; a worker thread injects masks and re-sends
// swallowed releases for the hook, which must never wait. Desktops without
// such a menu key get an injector that does nothing.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/named_thread.hpp"
#include "shortcuts/event_queue.hpp"
#include "shortcuts/hook_machine.hpp"

namespace parlavo::shortcuts {

class MaskInjector {
 public:
  virtual ~MaskInjector() = default;
  // The mask alone; false when it could not be injected.
  virtual bool inject_mask() = 0;
  // The mask, then the request's key release, in one injection.
  virtual bool inject_mask_then_release(const MaskRequest& request) = 0;
  virtual void inject_release(const MaskRequest& request) = 0;
};

// X11 desktops open no menu on a lone Super or Alt release: nothing to mask.
class NoMaskInjector final : public MaskInjector {
 public:
  bool inject_mask() override { return true; }
  bool inject_mask_then_release(const MaskRequest&) override { return true; }
  void inject_release(const MaskRequest&) override {}
};

class MenuMask {
 public:
  // `physical` reads the modifier keys physically held.
  MenuMask(std::shared_ptr<MaskInjector> injector, std::function<Modifiers()> physical);
  ~MenuMask();
  MenuMask(const MenuMask&) = delete;
  MenuMask& operator=(const MenuMask&) = delete;

  // Switching on while a Windows or Alt key is held masks its coming
  // release at once.
  void set_menu_mask(bool enabled);
  bool enabled() const { return enabled_.load(); }
  // On the calling thread.
  void inject_now();
  // Handed to the worker thread "zindle-keys-mask" (started by the first
  // request); never waits.
  void request_mask(const MaskRequest& request);

 private:
  void serve(const MaskRequest& request);

  std::shared_ptr<MaskInjector> injector_;
  std::function<Modifiers()> physical_;
  std::atomic<bool> enabled_{false};
  std::mutex worker_mutex_;
  std::shared_ptr<EventQueue<MaskRequest>> requests_;
  NamedThread worker_;
};

}  // namespace parlavo::shortcuts
