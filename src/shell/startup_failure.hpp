#pragma once
// The message box of a start-up that cannot go on: a part without which the
// application cannot work failed, the user is told in German and English,
// and the application ends with status 1.

#include <functional>
#include <string>
#include <string_view>

#include "framework/services/interfaces.hpp"
#include "runtime/error.hpp"

namespace parlavo::shell {

struct StartupFailureOutlets {
  // Shows the box and returns when the user has closed it
  // (DialogBackend::message).
  std::function<void(const fw::MessageBox&)> show_message;
  // Asks the application to end with the status; the exit event runs after
  // the start-up has returned.
  std::function<void(int)> exit;
};

// The box's text for `what` ("history database", ...) and the error's message.
std::string startup_failure_text(std::string_view what, std::string_view error_message);

// Main thread: logs the failure, shows the box (blocking), then asks for exit
// status 1. The caller abandons the rest of the start-up afterwards.
void report_startup_failure(const StartupFailureOutlets& outlets, std::string_view what, const Error& error);

}  // namespace parlavo::shell
