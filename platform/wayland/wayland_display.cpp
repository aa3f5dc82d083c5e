/*
 * Keeps one compositor connection: it collects the announced globals, binds them for callers and
 * dispatches events on its own thread. `connect` lists the globals on the caller's thread, users
 * then bind objects, and `start` launches `run`, which polls the connection without the lock and
 * dispatches with it. After that, `roundtrip` waits for the dispatch thread to deliver a sync
 * answer. `stopping_` and the eventfd end the thread, while `broken_` tells waiters that it ended
 * by itself.
 */
#include "platform/wayland/wayland_display.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace parlavo::platform::wayland {
namespace {

// `data` is the display's `globals_`, so that vector must stay where it is for as long as the
// registry lives.
void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<std::vector<Global>*>(data)->push_back({name, interface, version});
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

// One wait of `roundtrip`, shared by the waiting caller and the listener; whichever finishes last
// frees it.
struct SyncWait {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

void on_sync_done(void* data, wl_callback* callback, std::uint32_t) {
  wl_callback_destroy(callback);
  // Takes over the heap-allocated pointer made in `roundtrip`. It is declared before `lock`, so
  // the mutex is unlocked before the last reference can go.
  std::unique_ptr<std::shared_ptr<SyncWait>> owner(static_cast<std::shared_ptr<SyncWait>*>(data));
  auto& wait = **owner;
  std::lock_guard lock(wait.mutex);
  wait.done = true;
  wait.done_cv.notify_all();
}
const wl_callback_listener kSyncListener{on_sync_done};

}  // namespace

Result<std::unique_ptr<WaylandDisplay>> WaylandDisplay::connect(const char* socket) {
  wl_display* display = wl_display_connect(socket);
  if (!display) return fail(std::string("cannot connect to the Wayland display: ") + std::strerror(errno));
  std::unique_ptr<WaylandDisplay> out(new WaylandDisplay(display));
  out->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(out->registry_, &kRegistryListener, &out->globals_);
  // The compositor announces its globals before it answers the sync, so the list is filled when
  // this returns. On failure the destructor disconnects.
  if (wl_display_roundtrip(display) < 0) return fail("the Wayland display closed while listing its globals");
  return out;
}

WaylandDisplay::~WaylandDisplay() {
  // The flag is set before the wake-up, so the thread sees it when `poll` returns. The descriptors
  // and the connection go only after the join, as `run` uses them until then.
  stopping_.store(true);
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

const Global* WaylandDisplay::find(std::string_view interface) const {
  for (const auto& global : globals_) {
    if (global.interface == interface) return &global;
  }
  return nullptr;
}

// Asking for more than was announced is a protocol error, hence the smaller version: 5 wanted and
// 3 announced binds 3. Returns null if the interface was not announced; the request is only
// queued.
void* WaylandDisplay::bind(std::string_view interface, const void* wl_iface, std::uint32_t version) {
  const auto* global = find(interface);
  if (!global) return nullptr;
  auto held = lock();
  return wl_registry_bind(registry_, global->name, static_cast<const wl_interface*>(wl_iface),
                          std::min(version, global->version));
}

void WaylandDisplay::flush() { wl_display_flush(display_); }

Status WaylandDisplay::roundtrip() {
  if (!thread_.joinable()) {
    auto held = lock();
    if (wl_display_roundtrip(display_) < 0) return fail("the Wayland display closed");
    return {};
  }
  // Shared with the listener, which may outlive a wait that gave up.
  auto wait = std::make_shared<SyncWait>();
  {
    auto held = lock();
    wl_callback* callback = wl_display_sync(display_);
    // The listener is attached under the same lock as the request, so the dispatch thread can't
    // dispatch the answer before there is someone to hear it.
    wl_callback_add_listener(callback, &kSyncListener, new std::shared_ptr<SyncWait>(wait));
    flush();
  }
  std::unique_lock waiting(wait->mutex);
  while (!wait->done) {
    if (broken_.load()) return fail("the Wayland display closed");
    // The dispatch thread ends on a broken connection without a signal:
    // look at it again now and then.
    wait->done_cv.wait_for(waiting, std::chrono::milliseconds(200));
  }
  return {};
}

Status WaylandDisplay::start() {
  if (thread_.joinable()) return {};
  // Made before the thread, which polls it from its first round.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail(std::string("eventfd: ") + std::strerror(errno));
  thread_ = NamedThread("wayland-events", [this] {
    run();
  });
  return {};
}

void WaylandDisplay::run() {
  const int fd = wl_display_get_fd(display_);
  while (!stopping_.load()) {
    {
      // `prepare_read` refuses while events are queued, so those are dispatched first. Requests
      // are flushed before sleeping, and the lock is dropped for the `poll` so other threads can
      // send meanwhile.
      auto held = lock();
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // After EINTR both `revents` are still 0, so the round cancels its read and starts over.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display_);
      break;
    }
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(display_) < 0) break;
    } else {
      // Each successful `prepare_read` has to end in a read or a cancel, or other readers of the
      // connection would wait for this one.
      wl_display_cancel_read(display_);
    }
    if (fds[0].revents & (POLLERR | POLLHUP)) break;
    auto held = lock();
    if (wl_display_dispatch_pending(display_) < 0) break;
  }
  broken_.store(!stopping_.load());
}

void release_seat(wl_seat* seat) {
  if (!seat) return;
  // The request exists from seat version 5; a seat bound at 1 takes the other branch.
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(seat)) >= WL_SEAT_RELEASE_SINCE_VERSION) {
    wl_seat_release(seat);
  } else {
    wl_seat_destroy(seat);
  }
}

}  // namespace parlavo::platform::wayland
