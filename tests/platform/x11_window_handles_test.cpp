// GDK's windows in X11's terms on the test display: the portal's parent
// handle names the X window the server knows by our title, and the present
// time is the server's.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "desktop/display_support.hpp"
#include "platform/api/window_handles.hpp"

// X11's headers last: their macros would change the declarations above.
#include <X11/Xlib.h>

namespace parlavo::platform {
namespace {

TEST(X11WindowHandlesTest, AWindowIsNamedByItsXWindowAndPresentedAtTheServersTime) {
  PARLAVO_REQUIRE_DISPLAY();
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  EXPECT_TRUE(is_x11_display(gdk_display_get_default()));
  EXPECT_EQ(portal_parent_handle(nullptr), "");
  EXPECT_EQ(present_time(nullptr), std::nullopt);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "parlavo window handle");
  gtk_widget_realize(window);
  GdkWindow* surface = gtk_widget_get_window(window);
  const std::string handle = portal_parent_handle(surface);
  ASSERT_TRUE(handle.starts_with("x11:")) << handle;

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  char* name = nullptr;
  const auto id = static_cast<::Window>(std::stoul(handle.substr(4), nullptr, 16));
  ASSERT_NE(XFetchName(display, id, &name), 0) << handle;
  EXPECT_STREQ(name, "parlavo window handle");
  XFree(name);
  XCloseDisplay(display);

  const auto first = present_time(surface);
  const auto second = present_time(surface);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, 0u);
  EXPECT_LE(*first, *second);
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace parlavo::platform
