/*
 * Carries out what the front end asks of a recognition tier and turns failures into class words.
 * Each tier command first resolves its id through tier_from_id and then hands the tier's own id to
 * the model manager. Activation goes through switch_active_model, which stores the selection and
 * loads the model under the loading guard. Deleting and activating may end by moving
 * `recognition_mode`, and a setting is announced only after its record has been stored.
 */
#include "managers/model/tier_commands.hpp"

#include "managers/model/settings_update.hpp"
#include "managers/model/log_targets.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::model {
namespace {

using settings::AppSettings;
using settings::RecognitionMode;

void announce_setting(const ModelManager& models, std::string_view setting, const nlohmann::ordered_json& value) {
  nlohmann::ordered_json payload;
  payload["setting"] = setting;
  payload["value"] = value;
  models.emit(kSettingsChangedEvent, payload);
}

// Sets `recognition_mode` under the settings lock unless it holds `mode`
// already; gives whether it changed.
bool move_recognition(const ModelManager& models, RecognitionMode mode, std::string_view log_line) {
  // The comparison runs inside the lock, so a mode stored by another thread just before is seen,
  // and an equal mode leads to no write and no event.
  auto written = update_settings_if(models.settings(), [&](AppSettings& record) {
    if (record.recognition_mode == mode) return false;
    record.recognition_mode = mode;
    return true;
  });
  // A failed write looks to the caller like no change: both callers ignore the result, so the
  // delete or the activation still answers success.
  if (!written) {
    tier_commands_log()->warn("recognition_mode could not be stored: {}", written.error().message);
    return false;
  }
  if (!*written) return false;
  tier_commands_log()->info("{}", log_line);
  announce_setting(models, "recognition_mode", settings::to_text(mode));
  return true;
}

// Goes over everything the manager lists rather than the tiers alone, so any downloaded entry is
// enough to keep `recognition_mode` unchanged after a delete.
bool any_model_installed(const ModelManager& models) {
  for (const auto& entry : models.get_available_models()) {
    if (entry.is_downloaded) return true;
  }
  return false;
}

}  // namespace

std::string_view to_text(TierError error) {
  switch (error) {
    case TierError::UnknownTier: return "unknown_tier";
    case TierError::DownloadFailed: return "download_failed";
    case TierError::CancelFailed: return "cancel_failed";
    case TierError::NotInstalled: return "not_installed";
    case TierError::ActivationFailed: return "activation_failed";
    case TierError::DeleteFailed: return "delete_failed";
    case TierError::InUse: return "in_use";
  }
  return "unknown_tier";
}

std::expected<Tier, TierError> tier_from_id(std::string_view id) {
  for (Tier tier : kTiers) {
    if (tier_id(tier) == id) return tier;
  }
  tier_commands_log()->warn("a tier command was called with an id that is not a tier");
  return std::unexpected(TierError::UnknownTier);
}

TierResult tier_download(ModelManager& models, std::string_view id) {
  const auto tier = tier_from_id(id);
  if (!tier) return std::unexpected(tier.error());
  auto downloaded = models.download_model(std::string(tier_id(*tier)));
  if (!downloaded) {
    tier_commands_log()->warn("recognition tier '{}' could not be fetched: {}", id, downloaded.error().message);
    return std::unexpected(TierError::DownloadFailed);
  }
  return {};
}

TierResult tier_cancel_download(ModelManager& models, std::string_view id) {
  const auto tier = tier_from_id(id);
  if (!tier) return std::unexpected(tier.error());
  models.cancel_download(std::string(tier_id(*tier)));
  return {};
}

TierResult tier_delete(ModelManager& models, RecognitionControl& recognition, std::string_view id) {
  const auto tier = tier_from_id(id);
  if (!tier) return std::unexpected(tier.error());
  const std::string model_id(tier_id(*tier));
  // The selection is tested before anything is touched, so a refused delete leaves the model
  // loaded and its files in place.
  if (models.settings().get_settings().selected_model == model_id) {
    tier_commands_log()->warn("recognition tier '{}' is in use and was not deleted", model_id);
    return std::unexpected(TierError::InUse);
  }
  // An empty optional never equals the id, so nothing is unloaded when no model is loaded.
  // Unloading comes before the files go, and a delete that then fails leaves the model unloaded.
  if (recognition.get_current_model() == model_id) recognition.unload_model();
  if (auto deleted = models.delete_model(model_id); !deleted) {
    tier_commands_log()->warn("recognition tier '{}' could not be deleted: {}", model_id, deleted.error().message);
    return std::unexpected(TierError::DeleteFailed);
  }
  if (!any_model_installed(models)) {
    move_recognition(models, RecognitionMode::Hosted,
                     "no local model is left on this machine, so recognition happens on our service again");
  }
  return {};
}

TierResult tier_activate(ModelManager& models, RecognitionControl& recognition, std::string_view id) {
  const auto tier = tier_from_id(id);
  if (!tier) return std::unexpected(tier.error());
  const std::string model_id(tier_id(*tier));
  // switch_active_model checks this again under the loading guard; asking here lets a missing file
  // answer `not_installed` rather than `activation_failed`.
  const auto entry = models.get_model_info(model_id);
  if (!entry || !entry->is_downloaded) {
    tier_commands_log()->warn("recognition tier '{}' was switched on before its file was there", model_id);
    return std::unexpected(TierError::NotInstalled);
  }
  if (auto switched = switch_active_model(models, recognition, model_id); !switched) {
    tier_commands_log()->warn("recognition could not be switched to tier '{}': {}", model_id, switched.error().message);
    return std::unexpected(TierError::ActivationFailed);
  }
  // Comes last, so a selection or load that failed leaves `recognition_mode` as it was.
  move_recognition(models, RecognitionMode::Local, "recognition happens on this machine from now on");
  return {};
}

Status switch_active_model(ModelManager& models, RecognitionControl& recognition, const std::string& model_id) {
  // Held until this function returns, so the settings write, the load and a possible rollback all
  // finish before another load can start.
  const auto loading = recognition.try_take_loading_guard();
  if (!loading) return fail("Model load already in progress");
  const auto entry = models.get_model_info(model_id);
  if (!entry) return fail("Model not found: " + model_id);
  if (!entry->is_downloaded) return fail("Model not downloaded: " + model_id);

  // Filled inside the change, from the very record it overwrites, so a rollback has the values
  // that were really replaced.
  std::string previous_model;
  bool previous_onboarding = false;
  bool unload_immediately = false;
  auto selected = update_settings_if(models.settings(), [&](AppSettings& record) {
    previous_model = record.selected_model;
    previous_onboarding = record.onboarding_completed;
    unload_immediately = record.model_unload_timeout == settings::ModelUnloadTimeout::Immediately;
    record.selected_model = model_id;
    record.onboarding_completed = true;
    return true;
  });
  if (!selected) return std::unexpected(selected.error());

  if (unload_immediately) {
    models.emit(kModelStateChangedEvent, to_json(ModelStateEvent{"selection_changed", model_id, entry->name, {}}));
    model_commands_log()->info("Model selection changed to {} (not loading — unload set to Immediately).", model_id);
    announce_setting(models, "selected_model", model_id);
    return {};
  }
  // The load runs without the settings lock. The rollback therefore reads the record afresh and
  // puts back two fields, which keeps other settings changed meanwhile.
  if (auto loaded = recognition.load_model(model_id); !loaded) {
    auto restored = update_settings_if(models.settings(), [&](AppSettings& record) {
      record.selected_model = previous_model;
      record.onboarding_completed = previous_onboarding;
      return true;
    });
    if (!restored) model_commands_log()->warn("The earlier model selection could not be restored: {}", restored.error().message);
    return std::unexpected(loaded.error());
  }
  // Announced after the load, so this event is never sent for a selection that was rolled back.
  announce_setting(models, "selected_model", model_id);
  return {};
}

}  // namespace parlavo::model
