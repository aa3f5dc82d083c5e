// The accessibility thread beside the program's own GTK windows. GTK's
// accessibility bridge shares the library and its bus connection in this
// process; around every key press in one of its windows it moves them to
// contexts the main thread iterates. The library must still run on the
// accessibility thread alone: its events arrive there, never on the main
// thread, which goes on iterating its loop as the program's does.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <thread>

#include <atspi/atspi.h>

#include "platform/atspi/actor.hpp"
#include "tests/delivery/desktop_support.hpp"
#include "tests/support/fieldapp_driver.hpp"

namespace parlavo::platform::atspi {
namespace {

using test::FieldApp;
using test::FieldKind;

// A focus event as the library hands it out, and the thread it ran on.
struct FocusEvents {
  std::atomic<bool> arrived{false};
  std::thread::id thread;

  static void on_event(AtspiEvent* event, void* self) {
    auto& events = *static_cast<FocusEvents*>(self);
    if (!events.arrived.load() && event->detail1) {
      events.thread = std::this_thread::get_id();
      events.arrived.store(true);
      g_main_context_wakeup(nullptr);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }
};

// A key press into the window's entry, as GDK hands one to GTK.
void press_key(GtkWidget* window, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                        &count) &&
      count > 0) {
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST(OwnWindows, AfterAKeyPressInTheProgramsWindowTheBusEventsStillArriveOnTheAccessibilityThread) {
  PARLAVO_REQUIRE_DESKTOP();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto actor = AtspiActor::process_actor();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  // The bridge hands the key to the bus's listeners and waits for their
  // answer before GTK takes it: the text shows the press went through.
  press_key(window, GDK_KEY_a);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "a");

  FocusEvents events;
  AtspiEventListener* listener = actor->call([&] {
    AtspiEventListener* made = atspi_event_listener_new(FocusEvents::on_event, &events, nullptr);
    EXPECT_TRUE(atspi_event_listener_register(made, "object:state-changed:focused", nullptr));
    return made;
  });
  auto app = FieldApp::start({.kind = FieldKind::entry, .text = "elsewhere"});
  ASSERT_TRUE(app) << app.error().message;
  // The main thread iterates its context until the event has arrived,
  // wherever it runs; the bound is the test's, for an event that never comes.
  bool gave_up = false;
  GSource* bound = g_timeout_source_new_seconds(30);
  g_source_set_callback(
      bound,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up, nullptr);
  g_source_attach(bound, nullptr);
  while (!events.arrived.load() && !gave_up) g_main_context_iteration(nullptr, TRUE);
  g_source_destroy(bound);
  g_source_unref(bound);

  actor->call([&] {
    atspi_event_listener_deregister(listener, "object:state-changed:focused", nullptr);
    g_object_unref(listener);
  });
  gtk_widget_destroy(window);
  ASSERT_TRUE(events.arrived.load()) << "no focus event arrived";
  EXPECT_NE(events.thread, std::this_thread::get_id()) << "the library ran on the main thread";
  EXPECT_EQ(events.thread, actor->call([] { return std::this_thread::get_id(); }));
}

}  // namespace
}  // namespace parlavo::platform::atspi
