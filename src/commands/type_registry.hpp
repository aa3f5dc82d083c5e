#pragma once
// The registry the run routine builds once at start: the command dispatcher
// (installed as the framework's command handler) and the typed events whose
// names the setup step mounts before any other start-up work.

#include <memory>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "commands/typed_events.hpp"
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

// Declares T under its fixed event name; a second event under a name already
// declared is a fault of the program and stops the start.
template <class T>
  requires requires { TypedEvent<T>::name; }
void declare_typed_event(fw::EventNameTable& table) {
  const std::string_view name = TypedEvent<T>::name;
  if (table.declares_name(name)) fw::fatal(fmt::format("Another event with name {} is already registered!", name));
  table.declare<T>(std::string(name));
}

// The first action of the setup step: declares the typed events' names in the
// application's event name table (adding the table when there is none), in
// the order they are registered: history-update-payload, model-state-event,
// updater-progress, update-state.
void mount_event_names(fw::App& app);

}  // namespace parlavo::commands
