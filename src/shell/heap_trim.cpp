#include "shell/heap_trim.hpp"

#include <malloc.h>

#include <glib.h>

#include "runtime/log.hpp"

namespace parlavo::shell {

void trim_heap_after(MainLoop& loop, std::chrono::seconds delay) {
  GSource* source = g_timeout_source_new_seconds(static_cast<guint>(delay.count()));
  g_source_set_callback(
      source,
      [](gpointer) -> gboolean {
        const bool released = malloc_trim(0) != 0;
        log::get("parlavo_app_lib")
            ->debug("heap trimmed after the start-up ({})", released ? "memory released" : "nothing to release");
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_source_attach(source, loop.context());
  g_source_unref(source);
}

}  // namespace parlavo::shell
