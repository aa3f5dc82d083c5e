// The model and tier rows, bound onto the model manager, the recognition
// manager and the machine profile in the managed state.
//
// The tier rows answer only their label set: whatever goes wrong that the
// model manager does not classify (a missing manager, a body that throws) is
// logged and answered with the row's catch-all label, never with a sentence.

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "commands/log_targets.hpp"
#include "commands/machine_profile.hpp"
#include "managers/model/model_queries.hpp"
#include "managers/model/tier_commands.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/log.hpp"
#include "settings/enum_json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::model {
// Sends a tier error as a bare JSON string holding its label. The function sits in the error
// type's own namespace because nlohmann's library finds conversions by argument-dependent lookup.
static void to_json(nlohmann::ordered_json& out, const TierError& error) { out = std::string(to_text(error)); }
}  // namespace parlavo::model

namespace parlavo::settings {
// The library expects from_json to report a bad value by throwing, while read_enum returns an
// error, so the error is turned into an exception here. The output is assigned only after a
// successful read.
static void from_json(const nlohmann::json& value, ModelUnloadTimeout& out) {
  auto read = read_enum<ModelUnloadTimeout>(value);
  if (!read) throw std::invalid_argument(read.error().message);
  out = *read;
}
}  // namespace parlavo::settings

namespace parlavo::commands {
// The answer of get_model_load_status. The model name is optional and separate from the flag, so
// having no current model can be told apart from an empty name.
struct ModelLoadStatus {
  bool is_loaded = false;
  std::optional<std::string> current_model;
};
static void to_json(nlohmann::ordered_json& out, const ModelLoadStatus& status) {
  // The key is written as null first and replaced only when a model is set, so current_model is
  // present in either case. With nothing loaded and no model the JSON is
  // {"is_loaded":false,"current_model":null}.
  out = {{"is_loaded", status.is_loaded}, {"current_model", nullptr}};
  if (status.current_model) out["current_model"] = *status.current_model;
}
}  // namespace parlavo::commands

// Gives the types in the rows below their names for the IPC side. The macros stand at global scope
// with fully qualified types, after ModelLoadStatus is defined and ahead of the binds that use
// them.
PARLAVO_IPC_TYPE_NAME(parlavo::model::ModelInfo, "ModelInfo");
PARLAVO_IPC_TYPE_NAME(parlavo::model::TierOption, "TierOption");
PARLAVO_IPC_TYPE_NAME(parlavo::model::TierError, "TierError");
PARLAVO_IPC_TYPE_NAME(parlavo::model::AvailableAccelerators, "AvailableAccelerators");
PARLAVO_IPC_TYPE_NAME(parlavo::model::HardwareProfile, "HardwareProfile");
PARLAVO_IPC_TYPE_NAME(parlavo::settings::ModelUnloadTimeout, "ModelUnloadTimeout");
PARLAVO_IPC_TYPE_NAME(parlavo::commands::ModelLoadStatus, "ModelLoadStatus");

namespace parlavo::commands {

namespace {

using model::ModelManager;
using model::TierError;
using transcription::TranscriptionManager;

// Unlike Answer, whose error is a sentence, the error here is one of the enum's labels.
template <class T>
using TierAnswer = std::expected<T, TierError>;

// For rows whose answer form has no error: the state error is answered as
// the body's failure by the dispatcher.
template <class T>
std::shared_ptr<T> required_state(CommandContext& c, std::string_view param) {
  // Inside the tier rows this throw does not reach the dispatcher: as_tier_answer catches it and
  // answers the row's catch-all label.
  auto value = state_of<T>(c, param);
  if (!value) throw std::runtime_error(value.error());
  return *value;
}

// Runs a tier body; a failure outside the label set is logged and answered
// with `catch_all`.
template <class T, class F>
TierAnswer<T> as_tier_answer(CommandContext& c, TierError catch_all, F&& body) {
  try {
    // A label returned by the body passes through unchanged; only an exception leads to the
    // catch-all. So a download refused with a specific TierError keeps that error, while a missing
    // model manager is logged and answered as DownloadFailed.
    return body();
  } catch (const std::exception& e) {
    commands_log()->error("command {} failed: {}", c.command, e.what());
  } catch (...) {
    // Something not derived from std::exception carries no message to log, but it must still be
    // stopped here so that the row answers a label.
    commands_log()->error("command {} failed: unknown exception", c.command);
  }
  return std::unexpected(catch_all);
}

// Turns the model manager's result into the null answer of the rows that have nothing to return,
// keeping its label on failure.
TierAnswer<Null> tier_null_answer(const model::TierResult& result) {
  if (!result) return std::unexpected(result.error());
  return Null{};
}

// Two lookups are used on purpose: rows with an Answer type return the state error themselves
// through state_of, while the accelerator and hardware rows return plain values and must throw
// through required_state.
void install_model_queries(Dispatcher& d) {
  PARLAVO_BIND(d, get_available_accelerators, [](CommandContext& c) {
    // Uses the graphics device list held by the machine profile, the same one get_hardware_profile
    // reads, so the two rows agree about the devices.
    return model::list_available_accelerators(required_state<MachineProfile>(c, "machine")->gpus());
  });
  PARLAVO_BIND(d, get_available_models, [](CommandContext& c) -> Answer<std::vector<model::ModelInfo>> {
    auto models = state_of<ModelManager>(c, "models");
    if (!models) return std::unexpected(models.error());
    return model::get_available_models(**models);
  });
  PARLAVO_BIND(d, get_model_info,
               [](CommandContext& c, std::string model_id) -> Answer<std::optional<model::ModelInfo>> {
                 auto models = state_of<ModelManager>(c, "models");
                 if (!models) return std::unexpected(models.error());
                 // An empty optional is a successful answer without a model, distinct from the
                 // error given when the manager is missing.
                 return model::get_model_info(**models, model_id);
               });
  PARLAVO_BIND(d, get_current_model, [](CommandContext& c) -> Answer<std::string> {
    auto models = state_of<ModelManager>(c, "models");
    if (!models) return std::unexpected(models.error());
    return model::get_current_model(**models);
  });
  PARLAVO_BIND(d, get_transcription_model_status, [](CommandContext& c) -> Answer<std::optional<std::string>> {
    auto recognition = state_of<TranscriptionManager>(c, "recognition");
    if (!recognition) return std::unexpected(recognition.error());
    // As with get_model_info, an empty optional is a success: no model to name is not a failure.
    return model::get_transcription_model_status(**recognition);
  });
  PARLAVO_BIND(d, is_model_loading, [](CommandContext& c) -> Answer<bool> {
    auto recognition = state_of<TranscriptionManager>(c, "recognition");
    if (!recognition) return std::unexpected(recognition.error());
    return model::is_model_loading(**recognition);
  });
  PARLAVO_BIND(d, get_hardware_profile,
               [](CommandContext& c) { return required_state<MachineProfile>(c, "machine")->read(); });
}

// Each row passes the label that stands for its own unclassified failures. The two queries use
// NotInstalled, and the four actions use the failure named after them, such as CancelFailed for
// tier_cancel_download.
void install_tier_rows(Dispatcher& d) {
  PARLAVO_BIND(d, tier_options, [](CommandContext& c) {
    return as_tier_answer<std::vector<model::TierOption>>(c, TierError::NotInstalled, [&] {
      // The profile is read on each call and before the model manager is looked up. If the machine
      // or the manager is missing, the throw ends the body and the row answers NotInstalled.
      const auto profile = required_state<MachineProfile>(c, "machine")->read();
      return model::tier_options(*required_state<ModelManager>(c, "models"), profile);
    });
  });
  PARLAVO_BIND(d, local_recognition_is_possible, [](CommandContext& c) {
    return as_tier_answer<bool>(c, TierError::NotInstalled, [&] {
      return model::local_recognition_is_possible(*required_state<ModelManager>(c, "models"));
    });
  });
  PARLAVO_BIND(d, tier_download, [](CommandContext& c, std::string tier_id) {
    return as_tier_answer<Null>(c, TierError::DownloadFailed, [&] {
      return tier_null_answer(model::tier_download(*required_state<ModelManager>(c, "models"), tier_id));
    });
  });
  PARLAVO_BIND(d, tier_cancel_download, [](CommandContext& c, std::string tier_id) {
    return as_tier_answer<Null>(c, TierError::CancelFailed, [&] {
      return tier_null_answer(model::tier_cancel_download(*required_state<ModelManager>(c, "models"), tier_id));
    });
  });
  PARLAVO_BIND(d, tier_activate, [](CommandContext& c, std::string tier_id) {
    return as_tier_answer<Null>(c, TierError::ActivationFailed, [&] {
      // Activation needs both managers. They are looked up before tier_activate is entered, so a
      // missing recognition manager gives ActivationFailed without the activation having begun.
      // The local pointer holds the model manager during the call.
      auto models = required_state<ModelManager>(c, "models");
      return tier_null_answer(
          model::tier_activate(*models, *required_state<TranscriptionManager>(c, "recognition"), tier_id));
    });
  });
  PARLAVO_BIND(d, tier_delete, [](CommandContext& c, std::string tier_id) {
    return as_tier_answer<Null>(c, TierError::DeleteFailed, [&] {
      // Deleting also takes the recognition manager, and as with activation both lookups must
      // succeed before anything is deleted; otherwise the answer is DeleteFailed.
      auto models = required_state<ModelManager>(c, "models");
      return tier_null_answer(
          model::tier_delete(*models, *required_state<TranscriptionManager>(c, "recognition"), tier_id));
    });
  });
}

// These rows act on the recognition manager and its unload setting. They are not tier rows, so
// their failures are sentences and not labels.
void install_loaded_model_rows(Dispatcher& d) {
  PARLAVO_BIND(d, set_model_unload_timeout, [](CommandContext& c, settings::ModelUnloadTimeout timeout) {
    // The recognition manager reads the setting when it next decides about
    // unloading; nobody else is told.
    const auto written = required_state<settings::SettingsStore>(c, "settings")->update_settings(
        [&](settings::AppSettings& s) { s.model_unload_timeout = timeout; });
    // A failed write is only logged: the row has no error form, so the caller gets the same answer
    // as after a successful write.
    if (!written) commands_log()->warn("{}", written.error().message);
  });
  PARLAVO_BIND(d, get_model_load_status, [](CommandContext& c) -> Answer<ModelLoadStatus> {
    auto recognition = state_of<TranscriptionManager>(c, "recognition");
    if (!recognition) return std::unexpected(recognition.error());
    return ModelLoadStatus{(*recognition)->is_model_loaded(), (*recognition)->get_current_model()};
  });
  PARLAVO_BIND(d, unload_model_manually, [](CommandContext& c) -> Answer<Null> {
    auto recognition = state_of<TranscriptionManager>(c, "recognition");
    if (!recognition) return std::unexpected(recognition.error());
    (*recognition)->unload_model();
    // Null is answered once unload_model returns; the row does not ask first whether a model is
    // loaded.
    return Null{};
  });
}

}  // namespace

// The three groups bind separate rows and do not depend on each other. Managed state is looked up
// when a row runs and not while binding, so the managers need not exist yet when this is called.
void install_model_commands(Dispatcher& d) {
  install_model_queries(d);
  install_tier_rows(d);
  install_loaded_model_rows(d);
}

}  // namespace parlavo::commands
