#include "runtime/stored_json.hpp"

#include <string>

namespace parlavo::runtime {

using nlohmann::json;

Result<json> parse_stored_json(std::string_view text) {
  // The parser itself keeps its nesting on the heap; the callback sees the
  // depth of every container as it opens and drops everything once one
  // opens too deep, so no deep value is ever built.
  bool too_deep = false;
  const json::parser_callback_t refuse_deep = [&too_deep](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= MAX_STORED_JSON_DEPTH) too_deep = true;
    return !too_deep;
  };
  json parsed = json::parse(text, refuse_deep, /*allow_exceptions=*/false);
  if (too_deep) return fail("nested more than " + std::to_string(MAX_STORED_JSON_DEPTH) + " levels deep");
  if (parsed.is_discarded()) return fail("not valid JSON");
  return parsed;
}

}  // namespace parlavo::runtime
