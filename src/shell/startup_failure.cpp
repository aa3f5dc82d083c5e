/*
 * Turns a fatal start-up error into one log line, a bilingual message box and a request to exit
 * with status 1; the callbacks in the outlets do the showing and the exiting.
 */
#include "shell/startup_failure.hpp"

#include <fmt/format.h>

#include "runtime/log.hpp"

namespace parlavo::shell {

std::string startup_failure_text(std::string_view what, std::string_view error_message) {
  // Both arguments appear once per language, hence the positional placeholders.
  return fmt::format(
      "Parlavo konnte nicht starten ({0}) und beendet sich.\n{1}\n\nParlavo could not start ({0}) and will close.\n{1}",
      what, error_message);
}

void report_startup_failure(const StartupFailureOutlets& outlets, std::string_view what, const Error& error) {
  log::get("parlavo_app_lib")->error("Failed to initialize {}: {}", what, error.message);
  outlets.show_message(
      {.title = "Parlavo", .text = startup_failure_text(what, error.message), .kind = fw::MessageBox::Kind::Error});
  outlets.exit(1);
}

}  // namespace parlavo::shell
