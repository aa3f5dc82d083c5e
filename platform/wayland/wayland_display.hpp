#pragma once
// One connection to the Wayland compositor for the whole process, with the
// globals it announced and a thread of its own that reads and dispatches the
// compositor's events. Objects made on the connection are used under its
// lock (`lock()`); their listeners run on the dispatch thread with the lock
// held, so state they share with callers is guarded by that same lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"

struct wl_display;
struct wl_registry;
struct wl_seat;

namespace parlavo::platform::wayland {

struct Global {
  std::uint32_t name = 0;
  std::string interface;
  std::uint32_t version = 0;
};

class WaylandDisplay {
 public:
  // Connects to $WAYLAND_DISPLAY (or `socket`) and reads the globals; the
  // dispatch thread starts with `start()`, once the users have bound what
  // they need.
  static Result<std::unique_ptr<WaylandDisplay>> connect(const char* socket = nullptr);
  ~WaylandDisplay();
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

  const std::vector<Global>& globals() const { return globals_; }
  const Global* find(std::string_view interface) const;
  // Binds a global announced under `interface` at min(version, announced).
  void* bind(std::string_view interface, const void* wl_interface, std::uint32_t version);
  wl_display* display() const { return display_; }

  // Waits until the compositor has handled every request sent so far and
  // its answers are dispatched. Before start() on the caller's thread; after
  // it, the caller must not hold the lock.
  Status roundtrip();
  Status start();
  // Sends the queued requests; with the lock held.
  void flush();
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

 private:
  explicit WaylandDisplay(wl_display* display) : display_(display) {}
  void run();

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
  std::recursive_mutex mutex_;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> broken_{false};
  NamedThread thread_;
};

// Releases a seat bound at any version: with the request where the
// compositor has it, else by forgetting the proxy. Under the display's lock.
void release_seat(wl_seat* seat);

}  // namespace parlavo::platform::wayland
