/*
 * Binds the commands to one dispatcher, exposes it as the framework's handler, and declares the
 * typed event names in the application state.
 */
#include "commands/type_registry.hpp"

#include "commands/install.hpp"

namespace parlavo::commands {

fw::CommandHandler TypeRegistry::command_handler() const {
  // The capture copies the shared pointer, so the dispatcher stays alive with the handler even
  // after the registry is gone.
  return [d = dispatcher](fw::Invocation& invocation) { return d->dispatch(invocation); };
}

TypeRegistry build_type_registry() {
  auto dispatcher = std::make_shared<Dispatcher>();
  install_commands(*dispatcher);
  return {std::move(dispatcher)};
}

void mount_event_names(fw::App& app) {
  app.state().manage(std::make_shared<fw::EventNameTable>());
  auto table = app.state().get<fw::EventNameTable>();
  declare_typed_event<history::HistoryUpdatePayload>(*table);
  declare_typed_event<model::ModelStateEvent>(*table);
  declare_typed_event<updater::UpdaterProgress>(*table);
  declare_typed_event<updater::UpdateState>(*table);
}

}  // namespace parlavo::commands
