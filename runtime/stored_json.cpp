#include "runtime/stored_json.hpp"

#include <string>
#include <utility>

namespace parlavo::runtime {

using nlohmann::json;

namespace {

template <class Input>
Result<json> parse_bounded(Input&& text) {
  // The parser itself keeps its nesting on the heap; the callback sees the
  // depth of every container as it opens and drops everything once one
  // opens too deep, so no deep value is ever built.
  bool too_deep = false;
  const json::parser_callback_t refuse_deep = [&too_deep](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && static_cast<std::size_t>(depth) >= MAX_STORED_JSON_DEPTH) too_deep = true;
    return !too_deep;
  };
  json parsed = json::parse(std::forward<Input>(text), refuse_deep, /*allow_exceptions=*/false);
  if (too_deep) return fail("nested more than " + std::to_string(MAX_STORED_JSON_DEPTH) + " levels deep");
  if (parsed.is_discarded()) return fail("not valid JSON");
  return parsed;
}

}  // namespace

Result<json> parse_stored_json(std::string_view text) { return parse_bounded(text); }

Result<json> parse_stored_json(std::istream& text) { return parse_bounded(text); }

}  // namespace parlavo::runtime
