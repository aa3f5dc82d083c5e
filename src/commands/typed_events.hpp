#pragma once
// The typed events: payload types whose event name is fixed by the type.
// Only a type with a TypedEvent name can be sent this way (anything else does
// not compile); sending one before the setup step mounted the event names, or
// one the table does not hold, stops the program: both are faults of the
// program, not of its input.

#include <fmt/format.h>

#include <string_view>

#include "framework/core/app.hpp"
#include "framework/event/typed_events.hpp"
#include "managers/history/history_entry.hpp"
#include "managers/model/events.hpp"
#include "updater/updater.hpp"

namespace parlavo::commands {

template <class T>
struct TypedEvent;

template <>
struct TypedEvent<history::HistoryUpdatePayload> {
  static constexpr std::string_view name = "history-update-payload";
};
template <>
struct TypedEvent<model::ModelStateEvent> {
  static constexpr std::string_view name = "model-state-event";
};
template <>
struct TypedEvent<updater::UpdaterProgress> {
  static constexpr std::string_view name = "updater-progress";
};
template <>
struct TypedEvent<updater::UpdateState> {
  static constexpr std::string_view name = "update-state";
};

// The event name table's entry for T; fatal when the table is not mounted or
// does not declare T.
template <class T>
  requires requires { TypedEvent<T>::name; }
std::string typed_event_name(fw::App& app) {
  const auto table = app.state().try_get<fw::EventNameTable>();
  if (!table) fw::fatal(fmt::format("event {} sent before the event names were mounted", TypedEvent<T>::name));
  const auto* name = table->name_of<T>();
  if (!name) fw::fatal(fmt::format("Event {} not found in registry!", TypedEvent<T>::name));
  return *name;
}

template <class T>
  requires requires { TypedEvent<T>::name; }
Status emit_typed(fw::App& app, const T& payload) {
  const auto name = typed_event_name<T>(app);
  return app.events().emit(name, fw::RawJson{nlohmann::ordered_json(to_json(payload)).dump()});
}

}  // namespace parlavo::commands
