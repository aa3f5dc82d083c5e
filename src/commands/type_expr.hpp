#pragma once
// Compile-time agreement between a C++ type and a type expression of the
// command table: a body whose argument or result types differ from its row
// does not compile.

#include <cstddef>
#include <cstdint>
#include "runtime/json.hpp"
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace parlavo::commands {

// Named types declare their table name with PARLAVO_IPC_TYPE_NAME.
template <class T>
struct IpcTypeName {};

#define PARLAVO_IPC_TYPE_NAME(Type, Name)              \
  template <>                                          \
  struct parlavo::commands::IpcTypeName<Type> {        \
    static constexpr std::string_view value = Name;    \
  }

// The empty value of a command that answers null on success.
struct Null {};

// A compile-time type name, for JsonOf.
template <std::size_t N>
struct TypeLabel {
  char text[N];
  consteval TypeLabel(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// A value a subsystem already wrote as JSON in the form of the named type.
template <TypeLabel Name>
struct JsonOf {
  nlohmann::ordered_json value;
};
template <TypeLabel Name>
struct IpcTypeName<JsonOf<Name>> {
  static constexpr std::string_view value = Name.view();
};
template <TypeLabel Name>
void to_json(nlohmann::ordered_json& out, const JsonOf<Name>& json) {
  out = json.value;
}

template <class T>
consteval bool matches_type(std::string_view expr) {
  if constexpr (std::is_same_v<T, Null> || std::is_void_v<T>) {
    return expr == "null";
  } else if constexpr (std::is_same_v<T, bool>) {
    return expr == "bool";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return expr == "string";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return expr == "u32";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return expr == "u64";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return expr == "i32";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return expr == "i64";
  } else if constexpr (std::is_same_v<T, float>) {
    return expr == "f32";
  } else if constexpr (std::is_same_v<T, double>) {
    return expr == "f64";
  } else if constexpr (requires { typename T::value_type; requires std::is_same_v<T, std::optional<typename T::value_type>>; }) {
    return expr.ends_with('?') && matches_type<typename T::value_type>(expr.substr(0, expr.size() - 1));
  } else if constexpr (requires { typename T::value_type; requires std::is_same_v<T, std::vector<typename T::value_type>>; }) {
    return expr.ends_with("[]") && matches_type<typename T::value_type>(expr.substr(0, expr.size() - 2));
  } else if constexpr (requires { IpcTypeName<T>::value; }) {
    return expr == IpcTypeName<T>::value;
  } else {
    return false;
  }
}

}  // namespace parlavo::commands
