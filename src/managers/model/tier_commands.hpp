#pragma once
// The commands that install, stop, remove and switch on a recognition tier.
// Each answers nothing on success or a lower-case class word the front end
// translates.

#include <expected>
#include <string>
#include <string_view>

#include "managers/model/catalogue.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/recognition_control.hpp"

namespace parlavo::model {

enum class TierError { UnknownTier, DownloadFailed, CancelFailed, NotInstalled, ActivationFailed, DeleteFailed, InUse };

// The class word: "unknown_tier", "download_failed", ...
std::string_view to_text(TierError error);

using TierResult = std::expected<void, TierError>;

// The tier whose id is exactly `id`; anything else (other case, blanks)
// is logged and refused.
std::expected<Tier, TierError> tier_from_id(std::string_view id);

// Downloads the tier's file; the answer comes when the download has ended
// (installed, already there, or cancelled). Blocks: run it on the pool for
// blocking work.
TierResult tier_download(ModelManager& models, std::string_view tier_id);
TierResult tier_cancel_download(ModelManager& models, std::string_view tier_id);
// Refuses the selected tier; unloads the tier when it is loaded, removes its
// files and sends recognition to the service when no local model is left.
TierResult tier_delete(ModelManager& models, RecognitionControl& recognition, std::string_view tier_id);
// Makes an installed tier the model recognition uses, then moves recognition
// onto the device.
TierResult tier_activate(ModelManager& models, RecognitionControl& recognition, std::string_view tier_id);

// Selects the model and loads it (unless models are unloaded right after
// each use); a failed load puts the earlier selection back.
Status switch_active_model(ModelManager& models, RecognitionControl& recognition, const std::string& model_id);

}  // namespace parlavo::model
