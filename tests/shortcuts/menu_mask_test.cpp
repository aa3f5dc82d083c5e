// The menu-mask switch and worker on an injector that records what it was
// asked to inject, and on which thread.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "runtime/named_thread.hpp"
#include "shortcuts/menu_mask.hpp"

namespace parlavo::shortcuts {
namespace {

// Checks which mask injections MenuMask asks for, in what order and on which thread. The tests
// hand it an injector that records each call as the thread's name plus the action and answers with
// a preset result. One test flips the switch on its own thread while the held modifiers change;
// the other queues requests and waits for the worker's calls.
class RecordingInjector final : public MaskInjector {
 public:
  bool inject_mask() override { return note("mask", ok_mask); }
  bool inject_mask_then_release(const MaskRequest& r) override { return note("mask+release " + std::to_string(r.vk), ok_release); }
  void inject_release(const MaskRequest& r) override { note("release " + std::to_string(r.vk), true); }

  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Ten seconds bound the wait: if calls are missing, the shorter list comes back and the
    // caller's comparison fails instead of hanging.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
    return calls_;
  }

  bool ok_mask = true;
  bool ok_release = true;

 private:
  bool note(std::string what, bool result) {
    std::lock_guard lock(mutex_);
    calls_.push_back(current_thread_name() + ": " + what);
    cv_.notify_all();
    return result;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

TEST(MenuMask, SwitchingOnWhileAMenuKeyIsHeldMasksAtOnce) {
  auto injector = std::make_shared<RecordingInjector>();
  Modifiers held = 0;
  MenuMask mask(injector, [&] { return held; });
  set_current_thread_name("app");
  mask.set_menu_mask(true);  // nothing held: nothing injected
  mask.set_menu_mask(false);
  held = mods::SUPER_LEFT;
  mask.set_menu_mask(true);
  mask.set_menu_mask(true);  // already on
  held = mods::CTRL_LEFT;
  mask.set_menu_mask(false);
  mask.set_menu_mask(true);  // Ctrl is no menu key
  EXPECT_TRUE(mask.enabled());
  // Of the six switches only the third injects, as it turns the mask on while SUPER_LEFT is held.
  // It does so on the caller's thread, hence "app".
  EXPECT_EQ(injector->wait_for(1), std::vector<std::string>{"app: mask"});
}

TEST(MenuMask, TheWorkerServesRequestsInOrderAndFallsBackToTheReleaseAlone) {
  auto injector = std::make_shared<RecordingInjector>();
  // The failed combined injection makes the worker send the release alone, so two requests give
  // three calls.
  injector->ok_release = false;
  MenuMask mask(injector, {});
  mask.request_mask({MaskRequest::Kind::MaskOnly, 0, 0, false});
  mask.request_mask({MaskRequest::Kind::Release, vk::LWIN, 0x5B, true});
  EXPECT_EQ(injector->wait_for(3), (std::vector<std::string>{"zindle-keys-mask: mask",
                                                             "zindle-keys-mask: mask+release 91",
                                                             "zindle-keys-mask: release 91"}));
}

}  // namespace
}  // namespace parlavo::shortcuts
