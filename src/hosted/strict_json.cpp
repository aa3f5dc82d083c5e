/*
 * Turns answer text into a JSON document or nothing, and reads numbers and strings out of it with
 * a wrong type reported through the result instead of an exception.
 */
#include "hosted/strict_json.hpp"

#include <set>
#include <string>
#include <vector>

namespace parlavo::hosted {

std::optional<nlohmann::json> parse_strict(std::string_view text) {
  if (text.size() > kMaxJsonAnswerBytes) return std::nullopt;
  // The library keeps the last of two equal names silently, so the names of
  // each open object are tracked while parsing.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  // Each open object has its own set, so {"a":1,"a":2} sets the flag and {"a":{"a":1}} does not.
  // Returning true keeps every value; the flag alone carries the verdict.
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open_objects.emplace_back();
    if (event == Event::object_end && !open_objects.empty()) open_objects.pop_back();
    if (event == Event::key && !open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    return true;
  };
  // The last argument turns exceptions off: a syntax error yields a discarded document instead.
  nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), watch, false);
  if (document.is_discarded() || duplicate) return std::nullopt;
  return document;
}

std::optional<std::uint64_t> as_unsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A signed value can still be non-negative, for instance one built from an int: 5 passes, -5
  // gives nothing.
  if (value.is_number_integer()) {
    auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
  }
  return std::nullopt;
}

OptionalString optional_string(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return {false, std::nullopt};
  return {true, it->get<std::string>()};
}

}  // namespace parlavo::hosted
