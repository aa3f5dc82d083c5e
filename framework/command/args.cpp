/*
 * Holds the parts of argument decoding that need no template: the wording of complaints and the
 * key lookup behind required and optional.
 */
#include "framework/command/args.hpp"

namespace parlavo::fw {

namespace detail {

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    // The dump keeps the quotes, so the text 3 reads string "3" and stays distinct from integer
    // `3`.
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

}  // namespace detail

std::string invalid_args_message(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A payload that is not an object acts as if each key were missing. The pointer refers into the
// payload.
const nlohmann::json* Args::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  const auto it = payload_.find(key);
  return it == payload_.end() ? nullptr : &*it;
}

}  // namespace parlavo::fw
