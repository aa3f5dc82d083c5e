/*
 * Turns a model state change into the JSON payload for the front end, writing all four keys
 * whatever the event holds, so that an absent optional becomes null.
 */
#include "managers/model/events.hpp"

#include "runtime/json.hpp"

namespace parlavo::model {

nlohmann::ordered_json to_json(const ModelStateEvent& event) {
  const auto optional_text = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out;
  out["event_type"] = event.event_type;
  out["model_id"] = optional_text(event.model_id);
  out["model_name"] = optional_text(event.model_name);
  out["error"] = optional_text(event.error);
  return out;
}

}  // namespace parlavo::model
