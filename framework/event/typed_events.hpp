#pragma once
// Typed events: payload types whose event name comes from the EventNameTable
// the start-up puts into managed state. A missing table or an undeclared type
// is a programming error and fatal.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "framework/core/app.hpp"
#include "runtime/json.hpp"

namespace parlavo::fw {

class EventNameTable {
 public:
  template <class T>
  EventNameTable& declare(std::string name) {
    names_.insert_or_assign(std::type_index(typeid(T)), std::move(name));
    return *this;
  }

  // Whether some type is already declared under `name`.
  bool declares_name(std::string_view name) const {
    for (const auto& [type, declared] : names_) {
      if (declared == name) return true;
    }
    return false;
  }

  template <class T>
  const std::string* name_of() const {
    const auto it = names_.find(std::type_index(typeid(T)));
    return it == names_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::type_index, std::string> names_;
};

// Emits `payload` (serialised with its to_json) to every window under the
// name the table gives its type. Any thread.
template <class T>
Status emit_typed_event(App& app, const T& payload) {
  const auto table = app.state().get<EventNameTable>();
  const auto* name = table->name_of<T>();
  if (!name) fatal(fmt::format("event type {} is not declared in the event name table", demangled_name(typeid(T))));
  return app.events().emit(*name, RawJson{nlohmann::json(payload).dump()});
}

}  // namespace parlavo::fw
