#pragma once

namespace parlavo::fw {

class App;

// Base of the framework's services. Registration order is start order; exit
// runs in reverse.
class Service {
 public:
  virtual ~Service() = default;
  virtual void on_start(App&) {}
  // On the exit path and before a restart: write what is pending.
  virtual void on_exit(App&) {}
};

}  // namespace parlavo::fw
