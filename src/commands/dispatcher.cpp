#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <exception>

#include "commands/log_targets.hpp"
#include "framework/command/args.hpp"
#include "framework/command/async_command.hpp"
#include "framework/core/state.hpp"
#include "ipc_types/lookup.hpp"
#include "runtime/log.hpp"

namespace parlavo::commands {

namespace {

// Checks one JSON value against a type expression with the decoder the bound
// bodies use; named types are left to their owner's reader.
std::optional<std::string> check_value(std::string_view expr, const nlohmann::json& value) {
  using fw::detail::decode;
  const auto reason = [](const auto& decoded) -> std::optional<std::string> {
    if (decoded) return std::nullopt;
    return decoded.error();
  };
  // Suffixes are peeled from the right: "string[]?" first allows null and is then checked as
  // "string[]", whereas "string?[]" is a list whose items may be null.
  if (expr.ends_with('?')) {
    if (value.is_null()) return std::nullopt;
    return check_value(expr.substr(0, expr.size() - 1), value);
  }
  if (expr.ends_with("[]")) {
    // The value is known not to be an array, so this decode is there to produce the error text;
    // the element type plays no part.
    if (!value.is_array()) return reason(decode<std::vector<int>>(value));
    for (const auto& item : value) {
      if (auto bad = check_value(expr.substr(0, expr.size() - 2), item)) return bad;
    }
    return std::nullopt;
  }
  if (expr == "string") return reason(decode<std::string>(value));
  if (expr == "bool") return reason(decode<bool>(value));
  if (expr == "u32") return reason(decode<std::uint32_t>(value));
  if (expr == "u64") return reason(decode<std::uint64_t>(value));
  if (expr == "i32") return reason(decode<std::int32_t>(value));
  if (expr == "i64") return reason(decode<std::int64_t>(value));
  if (expr == "f32") return reason(decode<float>(value));
  if (expr == "f64") return reason(decode<double>(value));
  // A type name not listed above is accepted unchecked.
  return std::nullopt;
}

}  // namespace

std::string not_available_message(const ipc::CommandRow& row) {
  return fmt::format("{} is not available yet ({})", row.name, ipc::owner_name(row.owner));
}

std::optional<std::string> check_row_args(const ipc::CommandRow& row, const nlohmann::json& payload) {
  for (std::size_t i = 0; i < row.arg_count(); ++i) {
    const auto& arg = row.args[i];
    const auto it = payload.find(arg.key);
    // An explicit null counts as missing, so a required key sent as null gets the "missing
    // required key" text.
    const bool missing = it == payload.end() || it->is_null();
    if (missing) {
      if (arg.type.ends_with('?')) continue;
      return fw::invalid_args_message(arg.key, row.name, fmt::format("missing required key {}", arg.key));
    }
    if (auto reason = check_value(arg.type, *it)) return fw::invalid_args_message(arg.key, row.name, *reason);
  }
  return std::nullopt;
}

void Dispatcher::bind_row(std::size_t row, BoundBody body) {
  // at() also checks the range, so the plain index below is within bounds.
  if (bodies_.at(row)) fw::fatal(fmt::format("command {} is bound twice", ipc::kCommands[row].name));
  bodies_[row] = std::move(body);
}

bool Dispatcher::dispatch(fw::Invocation& invocation) const {
  const auto row = ipc::find_command(invocation.command);
  if (!row) return false;
  if (ipc::kCommands[*row].mode == ipc::Mode::Async) {
    // The task shares ownership of the dispatcher, so it cannot vanish before the body runs. This
    // requires the dispatcher to be held by a shared_ptr; otherwise shared_from_this throws.
    fw::spawn_command(invocation, [self = shared_from_this(), r = *row](fw::Invocation& task) { self->run(r, task); });
  } else {
    run(*row, invocation);
  }
  return true;
}

void Dispatcher::run(std::size_t row, fw::Invocation& invocation) const {
  const auto& entry = ipc::kCommands[row];
  if (!bodies_[row]) {
    // Bad arguments are rejected whatever the row's answer type. With good ones, an OkError row
    // gets the message and another row resolves to null.
    if (auto refused = check_row_args(entry, invocation.payload)) {
      invocation.responder.reject_text(*refused);
    } else if (entry.answer == ipc::Answer::OkError) {
      invocation.responder.reject_text(not_available_message(entry));
    } else {
      invocation.responder.resolve(fw::RawJson::null());
    }
    return;
  }
  // A body's exception is answered and logged, never unwound into the loop.
  try {
    bodies_[row](invocation);
  } catch (const std::exception& e) {
    const auto message = fmt::format("command {} failed: {}", entry.name, e.what());
    commands_log()->error("{}", message);
    invocation.responder.reject_text(message);
  } catch (...) {
    const auto message = fmt::format("command {} failed: unknown exception", entry.name);
    commands_log()->error("{}", message);
    invocation.responder.reject_text(message);
  }
}

}  // namespace parlavo::commands
