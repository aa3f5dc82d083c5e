#pragma once
// Decoding a command's arguments from its payload by key, with the value
// rules the front end relies on: integers must be whole numbers in range (a
// JSON number written with a fraction or an exponent is not one), `null` and
// a missing key both mean none for an optional, unknown keys are ignored.
// Every failure reads "invalid args `{key}` for command `{command}`: {reason}".

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/command/invocation.hpp"
#include "framework/core/state.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"

namespace parlavo::fw {

namespace detail {

// How a JSON value is described in a complaint: `string "3"`, `integer `-1``.
std::string describe_json(const nlohmann::json& value);

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;
template <class T>
inline constexpr bool is_vector_v = false;
template <class T>
inline constexpr bool is_vector_v<std::vector<T>> = true;

template <class T>
std::string type_label() {
  if constexpr (std::same_as<T, bool>) {
    return "a boolean";
  } else if constexpr (std::integral<T>) {
    return fmt::format("{}{}", std::is_signed_v<T> ? 'i' : 'u', sizeof(T) * 8);
  } else if constexpr (std::floating_point<T>) {
    return fmt::format("f{}", sizeof(T) * 8);
  } else if constexpr (std::same_as<T, std::string>) {
    return "a string";
  } else if constexpr (is_vector_v<T>) {
    return "a sequence";
  } else {
    return "a map";
  }
}

using Decoded = std::expected<void, std::string>;

template <class T>
std::expected<T, std::string> decode(const nlohmann::json& value);

template <std::integral T>
std::expected<T, std::string> decode_integer(const nlohmann::json& value) {
  const auto invalid_value = [&] {
    return std::unexpected(fmt::format("invalid value: {}, expected {}", describe_json(value), type_label<T>()));
  };
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value();
    return static_cast<T>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) return invalid_value();
    } else {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) return invalid_value();
    }
    return static_cast<T>(v);
  }
  return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json(value), type_label<T>()));
}

template <class T>
std::expected<T, std::string> decode(const nlohmann::json& value) {
  const auto wrong_type = [&] {
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json(value), type_label<T>()));
  };
  if constexpr (is_optional_v<T>) {
    if (value.is_null()) return T{};
    auto inner = decode<typename T::value_type>(value);
    if (!inner) return std::unexpected(inner.error());
    return T{std::move(*inner)};
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return wrong_type();
    return value.get<bool>();
  } else if constexpr (std::integral<T>) {
    return decode_integer<T>(value);
  } else if constexpr (std::floating_point<T>) {
    if (!value.is_number()) return wrong_type();
    return value.get<T>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return wrong_type();
    return value.get<std::string>();
  } else if constexpr (is_vector_v<T>) {
    if (!value.is_array()) return wrong_type();
    T out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto element = decode<typename T::value_type>(item);
      if (!element) return std::unexpected(element.error());
      out.push_back(std::move(*element));
    }
    return out;
  } else {
    // Records (and enumerations) through their own from_json; its complaint
    // is the reason.
    try {
      return value.get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }
}

}  // namespace detail

// The argument error text.
std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason);

class Args {
 public:
  Args(std::string_view command, const nlohmann::json& payload) : command_(command), payload_(payload) {}
  explicit Args(const Invocation& invocation) : Args(invocation.command, invocation.payload) {}
  // Args only views the payload: it must outlive the reader.
  Args(std::string_view command, nlohmann::json&& payload) = delete;

  template <class T>
  Result<T> required(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return fail(invalid_args_message(key, command_, fmt::format("missing required key {}", key)));
    return convert<T>(key, *value);
  }

  // `null` and a missing key are the same: none.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::optional<T>{};
    auto decoded = convert<T>(key, *value);
    if (!decoded) return std::unexpected(decoded.error());
    return std::optional<T>(std::move(*decoded));
  }

 private:
  const nlohmann::json* find(std::string_view key) const;

  template <class T>
  Result<T> convert(std::string_view key, const nlohmann::json& value) const {
    auto decoded = detail::decode<T>(value);
    if (!decoded) return fail(invalid_args_message(key, command_, decoded.error()));
    return std::move(*decoded);
  }

  std::string_view command_;
  const nlohmann::json& payload_;
};

// A managed state a command takes as a parameter. Missing: an error (never
// fatal) naming the parameter and the command.
template <class T>
Result<std::shared_ptr<T>> state_arg(const StateRegistry& state, std::string_view param, std::string_view command) {
  if (auto value = state.try_get<T>()) return value;
  return fail(fmt::format("managed state `{}` for command `{}` is missing", param, command));
}

}  // namespace parlavo::fw
