// A stand-in for a desktop's tray host on a test display: it owns the
// system tray selection of the default screen and announces itself as its
// manager, so a program finds a tray and may keep its window hidden. Icons
// that ask to dock are left alone. Prints "ready" once it owns the
// selection, then sleeps on the X connection until the selection is taken
// or the display goes.
//   tray-host            (DISPLAY from the environment)
#include <X11/Xlib.h>

#include <cstdio>
#include <string>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "tray-host: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  const Atom selection = XInternAtom(display, name.c_str(), False);
  const Window owner = XCreateSimpleWindow(display, root, -1, -1, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, selection, owner, CurrentTime);
  if (XGetSelectionOwner(display, selection) != owner) {
    std::fprintf(stderr, "tray-host: another program owns %s\n", name.c_str());
    return 1;
  }
  // The manager announcement icons wait for when they started before the tray.
  XClientMessageEvent announce{};
  announce.type = ClientMessage;
  announce.window = root;
  announce.message_type = XInternAtom(display, "MANAGER", False);
  announce.format = 32;
  announce.data.l[0] = CurrentTime;
  announce.data.l[1] = static_cast<long>(selection);
  announce.data.l[2] = static_cast<long>(owner);
  XSendEvent(display, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&announce));
  XFlush(display);
  std::printf("ready\n");
  std::fflush(stdout);
  XEvent event;
  while (XNextEvent(display, &event) == 0) {
    if (event.type == SelectionClear) break;
  }
  XCloseDisplay(display);
  return 0;
}
