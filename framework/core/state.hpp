#pragma once
// Managed state: one shared object per type, registered once and looked up by
// type from any thread.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>

namespace parlavo::fw {

// The readable name of a type, for messages.
std::string demangled_name(const std::type_info& type);

// Stops the process with a fatal message (exit code 101).
[[noreturn]] void fatal(std::string_view message);

class StateRegistry {
 public:
  // False, and the first object kept, when a T is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return objects_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // Null when no T is registered.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mutex_);
    const auto it = objects_.find(std::type_index(typeid(T)));
    return it == objects_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Fatal when no T is registered: "state() called before manage() for {type}".
  template <class T>
  std::shared_ptr<T> get() const {
    auto value = try_get<T>();
    if (!value) fatal(fmt::format("state() called before manage() for {}", demangled_name(typeid(T))));
    return value;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace parlavo::fw
