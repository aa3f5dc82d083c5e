#pragma once
// The registry the run routine builds once at start: the command dispatcher
// (installed as the framework's command handler) and the typed events whose
// names the setup step mounts before any other start-up work.

#include <memory>

#include "commands/dispatcher.hpp"
#include "framework/command/invocation.hpp"
#include "framework/core/app.hpp"

namespace parlavo::commands {

struct TypeRegistry {
  std::shared_ptr<Dispatcher> dispatcher;
  // The handle the framework holds: dispatches to `dispatcher`.
  fw::CommandHandler command_handler() const;
};

// Every row bound: the built bodies and the placeholders of owners that have
// not landed.
TypeRegistry build_type_registry();

// The first action of the setup step: declares the typed events' names in the
// application's event name table (adding the table when there is none).
void mount_event_names(fw::App& app);

}  // namespace parlavo::commands
