#pragma once
// Events of the model catalogue and its commands, handed to whoever forwards
// them to the front end.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace parlavo::model {

// Sends one event (name and JSON payload) to every window. Failures to send
// are the emitter's own business: callers never learn of them.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

inline constexpr std::string_view kDownloadProgressEvent = "model-download-progress";
inline constexpr std::string_view kVerificationStartedEvent = "model-verification-started";
inline constexpr std::string_view kVerificationCompletedEvent = "model-verification-completed";
inline constexpr std::string_view kDownloadCompleteEvent = "model-download-complete";
inline constexpr std::string_view kDownloadCancelledEvent = "model-download-cancelled";
inline constexpr std::string_view kModelDeletedEvent = "model-deleted";
inline constexpr std::string_view kModelStateChangedEvent = "model-state-changed";
inline constexpr std::string_view kSettingsChangedEvent = "settings-changed";

// The payload of `model-state-changed`.
struct ModelStateEvent {
  std::string event_type;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;
};

nlohmann::ordered_json to_json(const ModelStateEvent& event);

}  // namespace parlavo::model
