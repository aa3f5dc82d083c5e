/*
 * Each connection gets one thread that alternates between queued tasks and X events and sleeps in
 * poll once both are used up. Other threads append to a mutex-guarded queue and write to an
 * eventfd, which ends the sleep; run() also blocks until its task is done. The error trap stands
 * apart: it swaps Xlib's process-wide error handler while holding a global mutex.
 */
#include "platform/x11/x11_connection.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "platform/x11/xlib.hpp"

namespace parlavo::platform::x11 {

namespace {

std::mutex g_trap_mutex;
Display* g_trap_display = nullptr;
std::atomic<int> g_trap_error{0};
int (*g_previous_handler)(Display*, XErrorEvent*) = nullptr;

int trap_handler(Display* display, XErrorEvent* event) {
  if (display == g_trap_display) {
    int expected = 0;
    // Replaces only a 0, so errors 10 and then 3 leave 10 for take().
    g_trap_error.compare_exchange_strong(expected, event->error_code);
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, event) : 0;
}

}  // namespace

X11ErrorTrap::X11ErrorTrap(Display* display) : display_(display), lock_(g_trap_mutex) {
  XSync(display_, False);  // errors of earlier requests are not ours
  g_trap_display = display_;
  g_trap_error = 0;
  g_previous_handler = XSetErrorHandler(trap_handler);
}

int X11ErrorTrap::take() {
  XSync(display_, False);
  return g_trap_error.exchange(0);
}

X11ErrorTrap::~X11ErrorTrap() {
  XSync(display_, False);
  XSetErrorHandler(g_previous_handler);
  g_trap_display = nullptr;
}

Result<std::unique_ptr<X11Connection>> X11Connection::open(std::string thread_name, std::function<void(Display*)> setup,
                                                           EventHandler on_event, const char* display_name) {
  std::unique_ptr<X11Connection> self(new X11Connection());
  self->display_ = XOpenDisplay(display_name);
  if (!self->display_) return fail("cannot connect to the X display");
  self->wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (self->wake_fd_ < 0) return fail("cannot create an event descriptor");
  self->setup_ = std::move(setup);
  self->on_event_ = std::move(on_event);
  auto* raw = self.get();
  self->thread_ = NamedThread(std::move(thread_name), [raw](std::stop_token stop) { raw->loop(stop); });
  return self;
}

X11Connection::~X11Connection() {
  if (thread_.joinable()) {
    // The stop request precedes the wake because the loop looks at it only after waking. The join
    // precedes the closing below because the loop uses both the display and the descriptor.
    thread_.request_stop();
    wake();
    thread_.join();
  }
  if (display_) XCloseDisplay(display_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool X11Connection::on_thread() const { return std::this_thread::get_id() == thread_.id(); }

void X11Connection::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

bool X11Connection::post(std::function<void(Display*)> task) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    tasks_.push_back(std::move(task));
  }
  wake();
  return true;
}

bool X11Connection::run(const std::function<void(Display*)>& task) {
  // Queuing here would wait for the very thread that has to run the task.
  if (on_thread()) {
    task(display_);
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  auto done = std::make_shared<Done>();
  // The task can be captured by reference because this call returns only after it has run; `done`
  // is shared so that it outlives the waiter while the thread still notifies.
  const bool queued = post([&task, done](Display* display) {
    task(display);
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  });
  if (!queued) return false;
  std::unique_lock lock(done->mutex);
  done->cv.wait(lock, [&] { return done->finished; });
  return true;
}

void X11Connection::drain_tasks() {
  std::vector<std::function<void(Display*)>> tasks;
  {
    std::lock_guard lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task(display_);
}

void X11Connection::loop(std::stop_token stop) {
  if (setup_) setup_(display_);
  while (true) {
    drain_tasks();
    XFlush(display_);
    // XPending also counts events Xlib has already read into its own queue, which poll on the
    // socket would not report, so they are handled before sleeping.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (on_event_) on_event_(display_, event);
    }
    if (stop.stop_requested()) break;
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) break;
  }
  std::lock_guard lock(mutex_);
  // Set under the mutex that post() checks it with: a task is either in the queue by now or
  // refused.
  ended_ = true;
  // Tasks queued as the thread ended run here so that no caller waits forever.
  for (auto& task : tasks_) task(display_);
  tasks_.clear();
}

unsigned find_numlock_mask(Display* display) {
  const KeyCode numlock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  // The map is eight rows of max_keypermod keycodes with 0 in unused slots, so a numlock of 0 must
  // not be searched for. NumLock in row 4 gives 1 << 4 = 16, which is Mod2Mask.
  for (int mod = 0; map && mod < 8 && numlock; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
    }
  }
  if (map) XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

}  // namespace parlavo::platform::x11
