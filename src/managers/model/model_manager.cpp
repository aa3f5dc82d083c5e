/*
 * Keeps the list of models in step with the models folder, the running downloads and the stored
 * selection. Creation builds the list, copies bundled files, reads the folder and only then
 * repairs the selection, since each step uses the result of the one before. Later calls work on
 * the entries under catalogue_mutex_ and on the running downloads under downloads_mutex_. No
 * method here holds both at once, and events go out with neither held. Cancelling only signals a
 * download, while deleting also waits for its outcome before it touches files.
 */
#include "managers/model/model_manager.hpp"

#include <algorithm>
#include <system_error>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "managers/model/catalogue.hpp"
#include "managers/model/settings_update.hpp"
#include "managers/model/log_targets.hpp"
#include "runtime/json.hpp"
#include "runtime/resources.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::model {
namespace {

namespace fs = std::filesystem;

ResourceResolver default_resolver() {
  return [](std::string_view relative) { return parlavo::resolve_resource(relative); };
}

// Folds both Chinese script codes into "zh" and drops repeats, keeping the order of first
// appearance: {"en", "zh-Hans", "zh-Hant"} becomes {"en", "zh"}.
std::vector<std::string> catalogue_languages(const std::vector<std::string>& engine_codes) {
  std::vector<std::string> codes;
  for (const auto& code : engine_codes) {
    std::string mapped = (code == "zh-Hans" || code == "zh-Hant") ? "zh" : code;
    if (std::find(codes.begin(), codes.end(), mapped) == codes.end()) codes.push_back(std::move(mapped));
  }
  return codes;
}

}  // namespace

fs::path partial_path_of(const fs::path& final_path) {
  fs::path partial = final_path;
  // += appends to the file name itself, where /= would start a new path component: "m.bin" becomes
  // "m.bin.partial".
  partial += ".partial";
  return partial;
}

// Moves the settings, the emitter, the release base and the clock out of the caller's config, so
// those must not be read from it afterwards. A config without a clock gets the system clock.
ModelManager::ModelManager(ModelManagerConfig& config, fs::path models_dir)
    : models_dir_(std::move(models_dir)),
      release_base_(std::move(config.release_base)),
      settings_(std::move(config.settings)),
      emit_(std::move(config.emit)),
      limits_(config.limits),
      clock_(config.clock ? std::move(config.clock) : make_system_clock()) {
  for (auto& entry : build_catalogue(release_base_)) {
    // The first entry with an id wins. Lookups by id stop at the first match, so a second one
    // could not be reached by them.
    const bool present = std::any_of(available_models_.begin(), available_models_.end(),
                                     [&](const ModelInfo& known) { return known.id == entry.id; });
    if (!present) available_models_.push_back(std::move(entry));
  }
}

Result<std::shared_ptr<ModelManager>> ModelManager::create(ModelManagerConfig config) {
  // Checked even when another models folder is given, because the argument of value_or below is
  // evaluated in either case and dereferences app_data_dir.
  if (!config.app_data_dir) return fail("Failed to get app data dir: " + config.app_data_dir.error().message);
  if (!config.settings) return fail("the model manager needs the settings store");
  fs::path models_dir = config.models_dir.value_or(*config.app_data_dir / "models");
  std::error_code error;
  if (!fs::exists(models_dir, error)) {
    fs::create_directories(models_dir, error);
    if (error) return fail(error.message());
  }
  const ResourceResolver resolve = config.resolve_resource ? config.resolve_resource : default_resolver();
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<ModelManager> manager(new ModelManager(config, std::move(models_dir)));
  // The order matters: copied files must be in place before the flags are read, and
  // repair_selection picks by is_downloaded, which is false for an entry until the flags are
  // refreshed.
  if (auto migrated = manager->migrate_resource_models(resolve); !migrated) {
    return std::unexpected(migrated.error());
  }
  manager->update_download_status();
  manager->repair_selection();
  return manager;
}

// Copies each bundled model that the models folder lacks. A missing resource is skipped, but a
// failed copy ends the loop and makes create fail.
Status ModelManager::migrate_resource_models(const ResourceResolver& resolve) const {
  for (std::string_view name : RESOURCE_MODELS) {
    const auto resource = resolve("models/" + std::string(name));
    std::error_code error;
    if (!resource || !fs::is_regular_file(*resource, error)) continue;
    const fs::path target = models_dir_ / name;
    // A file already in the folder is kept, so later starts do not copy it again.
    if (fs::exists(target, error)) continue;
    manager_log()->info("Migrating bundled model {} to user directory", name);
    fs::copy_file(*resource, target, error);
    if (error) return fail(error.message());
    manager_log()->info("Successfully migrated {}", name);
  }
  return {};
}

// Drops a selection that names no entry and, once the first-run guide is
// done, selects the first downloaded model in catalogue order.
void ModelManager::repair_selection() {
  // Set inside the callback but reported only after the write succeeded, so the log does not claim
  // a selection that was not stored.
  std::optional<std::string> picked;
  // The callback returns whether it changed the record. It takes catalogue_mutex_ through the
  // getters, so this method must not be called with that mutex held.
  auto written = update_settings_if(*settings_, [&](settings::AppSettings& record) {
    bool changed = false;
    if (!record.selected_model.empty() && !get_model_info(record.selected_model)) {
      manager_log()->info("Selected model '{}' not found in available models, clearing selection", record.selected_model);
      record.selected_model.clear();
      changed = true;
    }
    // A selection without an entry is cleared even before onboarding is complete; only the
    // automatic choice waits.
    if (!record.onboarding_completed) {
      manager_log()->debug("Skipping model auto-selection until onboarding is complete");
      return changed;
    }
    if (!record.selected_model.empty()) return changed;
    for (const auto& entry : get_available_models()) {
      if (!entry.is_downloaded) continue;
      manager_log()->info("Auto-selecting model: {} ({})", entry.id, entry.name);
      record.selected_model = entry.id;
      picked = entry.id;
      return true;
    }
    return changed;
  });
  if (!written) manager_log()->warn("The model selection could not be stored: {}", written.error().message);
  if (picked && written) manager_log()->info("Successfully auto-selected model: {}", *picked);
}

std::vector<ModelInfo> ModelManager::get_available_models() const {
  std::lock_guard lock(catalogue_mutex_);
  return available_models_;
}

// Returns a copy made under the lock, so the caller may keep it, but later flag changes do not
// show in it.
std::optional<ModelInfo> ModelManager::get_model_info(std::string_view model_id) const {
  std::lock_guard lock(catalogue_mutex_);
  for (const auto& entry : available_models_) {
    if (entry.id == model_id) return entry;
  }
  return std::nullopt;
}

void ModelManager::apply_engine_capabilities(std::string_view model_id, bool supports_streaming,
                                             bool supports_translation, bool supports_language_detection,
                                             const std::vector<std::string>& engine_languages) {
  auto languages = catalogue_languages(engine_languages);
  std::lock_guard lock(catalogue_mutex_);
  for (auto& entry : available_models_) {
    if (entry.id != model_id) continue;
    entry.supports_streaming = supports_streaming;
    entry.supports_translation = supports_translation;
    entry.supports_language_detection = supports_language_detection;
    // No reported languages means that the language list and the selection flag keep their values;
    // the three flags above are already replaced.
    if (languages.empty()) return;
    // Counted after folding and before the list is moved away: {"zh-Hans", "zh-Hant"} leaves one
    // code, so there is nothing to select.
    entry.supports_language_selection = languages.size() > 1;
    entry.supported_languages = std::move(languages);
    return;
  }
}

// Collects the running ids first and releases downloads_mutex_ before taking catalogue_mutex_, so
// the two locks are not nested.
void ModelManager::update_download_status() {
  // A download that runs and was not cancelled keeps showing as running.
  std::vector<std::string> running;
  {
    std::lock_guard lock(downloads_mutex_);
    for (const auto& [id, download] : downloads_) {
      if (!download.token.is_cancelled()) running.push_back(id);
    }
  }
  std::lock_guard lock(catalogue_mutex_);
  for (auto& entry : available_models_) {
    const fs::path final_path = models_dir_ / entry.filename;
    std::error_code error;
    // Only the presence of the file counts here; its content is not checked.
    entry.is_downloaded = fs::exists(final_path, error);
    entry.is_downloading = std::find(running.begin(), running.end(), entry.id) != running.end();
    const auto partial_size = fs::file_size(partial_path_of(final_path), error);
    // A missing partial file makes file_size report an error and return the largest value of its
    // type, so the error decides and the size becomes 0.
    entry.partial_size = error ? 0 : partial_size;
  }
}

void ModelManager::set_downloading(std::string_view model_id, bool downloading) {
  std::lock_guard lock(catalogue_mutex_);
  for (auto& entry : available_models_) {
    if (entry.id == model_id) entry.is_downloading = downloading;
  }
}

// Hands out a copy of the shared future, so the caller can wait for the outcome without holding
// downloads_mutex_.
std::optional<std::shared_future<Status>> ModelManager::running_download(const std::string& model_id) const {
  std::lock_guard lock(downloads_mutex_);
  const auto found = downloads_.find(model_id);
  if (found == downloads_.end()) return std::nullopt;
  return found->second.outcome;
}

// Returns without waiting for the transfer to end. The flags are refreshed and the event is sent
// even when no download was found.
void ModelManager::cancel_download(const std::string& model_id) {
  manager_log()->debug("ModelManager: cancel_download called for: {}", model_id);
  {
    // The lock must end with this block, because update_download_status takes the same
    // non-recursive mutex.
    std::lock_guard lock(downloads_mutex_);
    const auto found = downloads_.find(model_id);
    if (found != downloads_.end()) {
      found->second.token.cancel();
      manager_log()->info("Cancellation token triggered for: {}", model_id);
    } else {
      manager_log()->warn("No active download found for: {}", model_id);
    }
  }
  set_downloading(model_id, false);
  update_download_status();
  emit(kDownloadCancelledEvent, nlohmann::ordered_json(model_id));
  manager_log()->info("Download cancellation initiated for: {}", model_id);
}

Status ModelManager::delete_model(const std::string& model_id) {
  manager_log()->debug("ModelManager: delete_model called for: {}", model_id);
  // Never remove files under a running transfer: stop it and let it end.
  // Stopping a download counts as deleting it, even when it had written
  // nothing yet.
  bool stopped_download = false;
  // The wait has no time limit. Listeners get the cancelled event first and, if the removal
  // succeeds, the deleted event after it.
  if (auto running = running_download(model_id)) {
    cancel_download(model_id);
    running->wait();
    stopped_download = true;
  }
  const auto entry = get_model_info(model_id);
  if (!entry) return fail("Model not found: " + model_id);
  manager_log()->debug("ModelManager: Found model info: {}", debug_string(*entry));
  const fs::path final_path = models_dir_ / entry->filename;
  const fs::path partial_path = partial_path_of(final_path);
  manager_log()->debug("ModelManager: Model path: {}", final_path.string());
  manager_log()->debug("ModelManager: Partial path: {}", partial_path.string());

  bool found_any = false;
  // Removes one of the two files when it is there.
  const auto remove_file = [&](const fs::path& path, std::string_view kind, std::string_view title) -> Status {
    std::error_code error;
    if (!fs::exists(path, error)) return {};
    // Set before the removal; a file that is not there counts as success and leaves this
    // unchanged.
    found_any = true;
    manager_log()->info("Deleting {} file at: {}", kind, path.string());
    fs::remove(path, error);
    if (error) return fail(error.message());
    manager_log()->info("{} file deleted successfully", title);
    return {};
  };
  // The model file goes first. If it cannot be removed, the recorded checksum and the partial file
  // are left alone.
  if (auto removed = remove_file(final_path, "model", "Model"); !removed) return removed;
  // The checksum recorded for the file goes with it.
  (void)model_checksum::forget_checksum(final_path);
  if (auto removed = remove_file(partial_path, "partial", "Partial"); !removed) return removed;
  if (!found_any && !stopped_download) return fail("No model files found to delete");
  // Refreshed before the event, so a listener that asks for the entry sees the new flags.
  update_download_status();
  manager_log()->debug("ModelManager: download status updated");
  emit(kModelDeletedEvent, nlohmann::ordered_json(model_id));
  return {};
}

// An empty emitter is allowed; the event is then dropped.
void ModelManager::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
  if (emit_) emit_(event, payload);
}

}  // namespace parlavo::model
