#pragma once
// The connections libatspi opens to the applications it talks to. Once an
// application has told the library its own address, the library talks to it
// on a connection of its own and attaches that connection to GLib's default
// context, the one the program's main thread iterates. The main thread would
// then read the answers the actor thread waits for (each such call waits
// out its whole timeout, up to 15 s for an application the library has just
// met) and run the library's handlers beside the actor thread. Every such
// connection is moved to the actor thread's context as soon as it exists.
// Only on the actor thread.

#include <atspi/atspi.h>

#include <chrono>
#include <vector>

namespace parlavo::delivery::fields {

class AppConnections {
 public:
  explicit AppConnections(GMainContext* context) : context_(context) {}
  ~AppConnections();
  AppConnections(const AppConnections&) = delete;
  AppConnections& operator=(const AppConnections&) = delete;

  // Follows the application `element` belongs to until its own connection
  // is on the actor thread's context (at once when it already has one).
  void follow(AtspiAccessible* element);

  // Moves the connections the library opened since the last time. After
  // every dispatch of the bus: the library opens them while it handles the
  // applications' answers there.
  void adopt();

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    AtspiApplication* app;  // one reference held
    Clock::time_point since;
  };

  // True once the application's connection is its own and on the context.
  bool adopt(AtspiApplication* app);

  GMainContext* context_;
  // Applications still on the shared bus. Most answer with their address
  // within the library's 2 s wait; one that has none stays there.
  std::vector<Waiting> waiting_;
};

}  // namespace parlavo::delivery::fields
