#include "commands/type_registry.hpp"

#include "commands/install.hpp"
#include "commands/typed_events.hpp"

namespace parlavo::commands {

fw::CommandHandler TypeRegistry::command_handler() const {
  return [d = dispatcher](fw::Invocation& invocation) { return d->dispatch(invocation); };
}

TypeRegistry build_type_registry() {
  auto dispatcher = std::make_shared<Dispatcher>();
  install_commands(*dispatcher);
  return {std::move(dispatcher)};
}

namespace {

template <class T>
void declare(fw::EventNameTable& table) {
  table.declare<T>(std::string(TypedEvent<T>::name));
}

}  // namespace

void mount_event_names(fw::App& app) {
  app.state().manage(std::make_shared<fw::EventNameTable>());
  auto table = app.state().get<fw::EventNameTable>();
  declare<history::HistoryUpdatePayload>(*table);
  declare<model::ModelStateEvent>(*table);
}

}  // namespace parlavo::commands
