#include "platform/atspi/actor.hpp"

#include <atspi/atspi.h>
#include <dbus/dbus.h>
#include <glib-unix.h>
#include <glib.h>

#include "platform/atspi/app_connections.hpp"
#include "platform/atspi/focus_tracker.hpp"

#include "platform/api/accessible_fields.hpp"
#include "runtime/log.hpp"
#include "runtime/main_loop.hpp"

namespace parlavo::platform::atspi {

std::shared_ptr<AtspiActor> AtspiActor::process_actor() {
  static const std::shared_ptr<AtspiActor> actor = start();
  return actor;
}

std::shared_ptr<AtspiActor> AtspiActor::start() {
  // The thread logs until the process's actor is let go at exit, which
  // joins it. The logging is set up before, so that it is torn down after.
  log::get(kFieldSearchLogTarget);
  std::shared_ptr<AtspiActor> actor(new AtspiActor());
  auto ready = actor->ready_.get_future();
  AtspiActor* self = actor.get();
  actor->thread_ = NamedThread("parlavo-atspi", [self](std::stop_token) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    self->loop_ = std::make_unique<MainLoop>(context);
    self->thread_id_ = std::this_thread::get_id();
    // The library attaches the bus connection to GLib's default context,
    // which the application's main thread iterates: events dispatched there
    // would run the library on that thread, and its handlers' blocking calls
    // deadlock inside the dispatch. The connection is parked on a context
    // nothing iterates, from before the library's set-up on and whoever asks
    // to move it later (see app_connections.hpp); this thread's blocking
    // calls read and dispatch it, and the events they defer run on this
    // thread's loop.
    GMainContext* parked = g_main_context_new();  // kept for the process, as the connection is
    DBusConnection* bus = atspi_get_a11y_bus();
    keep_library_on(context, bus, parked);
    atspi_set_main_context(context);
    atspi_init();
    // The bus's events are read here when its socket has something, and
    // after each job (a blocking call may have queued what it read).
    int fd = -1;
    if (bus && dbus_connection_get_unix_fd(bus, &fd)) {
      GSource* readable = g_unix_fd_source_new(fd, G_IO_IN);
      GUnixFDSourceFunc on_readable = [](gint, GIOCondition, gpointer actor) -> gboolean {
        static_cast<AtspiActor*>(actor)->dispatch_pending();
        return G_SOURCE_CONTINUE;
      };
      g_source_set_callback(readable, G_SOURCE_FUNC(on_readable), self, nullptr);
      g_source_attach(readable, context);
      g_source_unref(readable);
    }
    self->focus_ = std::make_unique<FocusTracker>();
    self->ready_.set_value();
    self->loop_->run();
    self->focus_.reset();
    self->loop_.reset();  // runs what is still queued, here
    // No atspi_exit(): the library cannot be set up again after it, and its
    // connection is the process's, not the actor's.
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  ready.wait();
  return actor;
}

AtspiActor::AtspiActor() = default;

AtspiActor::~AtspiActor() {
  if (loop_) loop_->post_to_main([this] { loop_->quit(); });
  if (thread_.joinable()) thread_.join();
}

void AtspiActor::post(std::function<void()> job) {
  loop_->post_to_main([this, job = std::move(job)] {
    job();
    dispatch_pending();
  });
}

void AtspiActor::dispatch_pending() {
  DBusConnection* bus = atspi_get_a11y_bus();
  if (!bus) return;
  dbus_connection_read_write(bus, 0);
  while (dbus_connection_dispatch(bus) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

bool AtspiActor::on_actor_thread() const { return std::this_thread::get_id() == thread_id_; }

}  // namespace parlavo::platform::atspi
