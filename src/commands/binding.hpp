#pragma once
// Binding a typed body to its row of the command table. The body takes the
// command context and the row's arguments in order, and returns what the
// row's answer form says: nothing (answers null), the value, or
// std::expected<value, error> (Null for a null value). Types that differ from
// the row do not compile.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "commands/dispatcher.hpp"
#include "commands/type_expr.hpp"
#include "framework/command/args.hpp"
#include "framework/core/app.hpp"
#include "ipc_types/lookup.hpp"
#include "runtime/json.hpp"

namespace parlavo::commands {

// What every body receives besides its arguments.
struct CommandContext {
  fw::App& app;
  const fw::CallerContext& caller;
  std::string_view command = {};
};

inline void to_json(nlohmann::ordered_json& out, const Null&) { out = nullptr; }

// The managed state a body needs, or the framework's managed-state error
// naming it and the command.
template <class T>
std::expected<std::shared_ptr<T>, std::string> state_of(CommandContext& c, std::string_view param) {
  auto value = fw::state_arg<T>(c.app.state(), param, c.command);
  if (!value) return std::unexpected(value.error().message);
  return *value;
}

namespace detail {

template <class F>
struct BodyTraits : BodyTraits<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct BodyTraits<R (C::*)(CommandContext&, A...) const> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <class R, class... A>
struct BodyTraits<R (*)(CommandContext&, A...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <class T>
inline constexpr bool is_expected_v = false;
template <class T, class E>
inline constexpr bool is_expected_v<std::expected<T, E>> = true;

template <std::size_t Row, class Tuple, std::size_t... I>
consteval bool args_match(std::index_sequence<I...>) {
  constexpr const auto& row = ipc::kCommands[Row];
  return sizeof...(I) == row.arg_count() && (matches_type<std::tuple_element_t<I, Tuple>>(row.args[I].type) && ...);
}

template <std::size_t Row, class R>
consteval bool result_matches() {
  constexpr const auto& row = ipc::kCommands[Row];
  if constexpr (std::is_void_v<R>) {
    return row.answer == ipc::Answer::None;
  } else if constexpr (is_expected_v<R>) {
    return row.answer == ipc::Answer::OkError && matches_type<typename R::value_type>(row.ok) &&
           matches_type<typename R::error_type>(row.error);
  } else {
    return row.answer == ipc::Answer::Value && matches_type<R>(row.ok);
  }
}

// Decodes argument I by its row key: an optional type reads null and a missing
// key as none.
template <class T>
Result<T> decode_arg(const fw::Args& args, std::string_view key) {
  if constexpr (fw::detail::is_optional_v<T>) {
    return args.optional<typename T::value_type>(key);
  } else {
    return args.required<T>(key);
  }
}

template <std::size_t Row, class Tuple, std::size_t... I>
std::optional<Tuple> decode_all(fw::Invocation& inv, std::index_sequence<I...>) {
  constexpr const auto& row = ipc::kCommands[Row];
  const fw::Args args(inv);
  Tuple out;
  bool ok = true;
  // In key order; the first failing key answers.
  ((ok = ok && [&] {
     auto value = decode_arg<std::tuple_element_t<I, Tuple>>(args, row.args[I].key);
     if (!value) {
       inv.responder.reject_text(value.error().message);
       return false;
     }
     std::get<I>(out) = std::move(*value);
     return true;
   }()),
   ...);
  if (!ok) return std::nullopt;
  return out;
}

// Answers keep the declared key order of their records: ordered JSON
// throughout. Records serialise through their own to_json, in either the
// library's form or the managers' `to_json(value)`.
template <class T>
nlohmann::ordered_json to_value(const T& value) {
  if constexpr (fw::detail::is_optional_v<T>) {
    return value ? to_value(*value) : nlohmann::ordered_json(nullptr);
  } else if constexpr (fw::detail::is_vector_v<T>) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(to_value(item));
    return out;
  } else if constexpr (requires(nlohmann::ordered_json& out) { to_json(out, value); }) {
    return nlohmann::ordered_json(value);
  } else if constexpr (requires { nlohmann::ordered_json(to_json(value)); }) {
    return nlohmann::ordered_json(to_json(value));
  } else {
    // A record that only knows the library's sorted form.
    return nlohmann::ordered_json(nlohmann::json(value));
  }
}

// A record that writes its own reply form is sent as it writes it: a
// settings record holding a large dictionary would otherwise be written,
// read back into a JSON tree and written again on the main thread.
template <class T>
fw::RawJson encode(const T& value) {
  if constexpr (requires(std::string& text) { value.serialize(text); }) {
    std::string text;
    value.serialize(text);
    return fw::RawJson{std::move(text)};
  } else {
    return fw::RawJson{to_value(value).dump()};
  }
}

template <class R>
void answer(fw::Responder& responder, R&& result) {
  using T = std::decay_t<R>;
  if constexpr (is_expected_v<T>) {
    if (!result) {
      responder.reject(encode(result.error()));
    } else if constexpr (std::is_void_v<typename T::value_type>) {
      responder.resolve(fw::RawJson::null());
    } else {
      responder.resolve(encode(*result));
    }
  } else {
    responder.resolve(encode(result));
  }
}

}  // namespace detail

template <std::size_t Row, class F>
void bind(Dispatcher& dispatcher, F body) {
  using Traits = detail::BodyTraits<F>;
  using Args = typename Traits::Args;
  using R = typename Traits::Result;
  constexpr auto indices = std::make_index_sequence<std::tuple_size_v<Args>>{};
  static_assert(detail::args_match<Row, Args>(indices), "the body's arguments differ from its row");
  static_assert(detail::result_matches<Row, R>(), "the body's result differs from its row's answer form");
  dispatcher.bind_row(Row, [body = std::move(body)](fw::Invocation& inv) {
    auto args = detail::decode_all<Row, Args>(inv, std::make_index_sequence<std::tuple_size_v<Args>>{});
    if (!args) return;
    CommandContext context{*inv.app, inv.caller, inv.command};
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&&... a) { body(context, std::move(a)...); }, std::move(*args));
      inv.responder.resolve(fw::RawJson::null());
    } else {
      detail::answer(inv.responder, std::apply([&](auto&&... a) { return body(context, std::move(a)...); }, std::move(*args)));
    }
  });
}

}  // namespace parlavo::commands

// Binds `body` to the row named `name`; a name that is not in the table does
// not compile.
#define PARLAVO_BIND(dispatcher, name, ...) \
  ::parlavo::commands::bind<::parlavo::ipc::row_of(#name)>(dispatcher, __VA_ARGS__)
