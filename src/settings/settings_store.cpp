/*
 * Loads, repairs, caches and saves the settings record, which is kept as one JSON value in a
 * key-value store opened on first use. A read returns the cached record if its version matches the
 * store entry; otherwise it parses the value, salvages what it can, applies migrations and writes
 * back only if nobody changed the entry meanwhile. update_settings and set_pending_mute_restore do
 * their read, change and write under SETTINGS_WRITE_LOCK. The open store and the cached record
 * have separate mutexes.
 */
#include "settings/settings_store.hpp"

#include <cmath>

#include "runtime/json.hpp"
#include "runtime/kv_store.hpp"
#include "runtime/log.hpp"
#include "settings/backup.hpp"
#include "settings/data_dir.hpp"
#include "settings/defaults.hpp"
#include "settings/migrations.hpp"
#include "settings/write_lock.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;

constexpr std::string_view kSettingsKey = "settings";

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::get("parlavo_app_lib::settings");
  return instance;
}

// One load in progress: the stored value, the working record and where the
// store stood when the value was copied.
struct Load {
  std::shared_ptr<const json> stored;
  // The entry version that store_back expects to find; it moves on after each successful write of
  // this load.
  std::uint64_t version = 0;
  AppSettings record;
  bool write_back = false;
  bool salvaged = false;
};

// Puts the stored members into the defaults one by one, keeping each that
// leaves the whole object readable.
AppSettings salvage_settings(const json& stored) {
  // Starts from a complete, readable default object and replaces one member at a time, so a parse
  // failure can be blamed on the member just set. If only `theme` is rejected, it returns to its
  // default and all other stored members survive. The price is a full parse per stored member.
  json salvage = get_default_settings().to_json_value();
  for (const auto& [key, value] : stored.items()) {
    // Looked up before the assignment, because salvage[key] would create a missing key and hide
    // that there was no default.
    const auto previous = salvage.find(key);
    std::optional<json> remembered;
    if (previous != salvage.end()) remembered = *previous;
    salvage[key] = value;
    if (AppSettings::from_json_value(salvage)) continue;
    logger()->warn("Dropping invalid settings field '{}', keeping its default", key);
    if (remembered) {
      salvage[key] = std::move(*remembered);
    } else {
      salvage.erase(key);
    }
  }
  auto repaired = AppSettings::from_json_value(salvage);
  if (repaired) return std::move(*repaired);
  logger()->warn("Failed to reassemble salvaged settings ({}); falling back to defaults", repaired.error().message);
  return get_default_settings();
}

void read_stored(Load& load) {
  auto record = AppSettings::from_json_value(*load.stored);
  if (record) {
    load.record = std::move(*record);
    return;
  }
  load.write_back = true;
  load.salvaged = true;
  logger()->warn("Failed to parse stored settings ({}); salvaging valid fields", record.error().message);
  // A positional array has no member names to try one by one, so an array that fails to parse is
  // replaced by the defaults as a whole.
  if (load.stored->is_object()) {
    load.record = salvage_settings(*load.stored);
  } else {
    logger()->warn("Stored settings are not a JSON object; falling back to defaults");
    load.record = get_default_settings();
  }
}

// Stores the record unless another writer changed the store since this load
// read it; the newer record then stands and the next load takes it up.
void store_back(runtime::KvStore& store, Load& load) {
  // Remembering the new version lets get_settings call this twice in one load, after the
  // migrations and after filling in voice styles, without the second write failing against the
  // first.
  if (auto version = store.compare_and_set(std::string(kSettingsKey), load.record.to_json_value(), load.version)) {
    load.version = *version;
  } else {
    logger()->debug("The settings changed during the load; keeping the newer record");
  }
}

// Whether reading `stored` again gives the same record and touches nothing
// beyond the store: the reader fills an absent `app_language` from the
// environment, and some migrations copy the file before they run.
bool read_is_repeatable(const json& stored, const AppSettings& record) {
  return stored.is_object() && stored.contains("app_language") && !migrations_take_backup(record, stored);
}

bool float_ok(float v) { return std::isfinite(v); }

}  // namespace

// Covers the floating-point members of the field table: the volume, the correction threshold and
// the input level of each device. A new float member must be added here, or a NaN in it would be
// stored as null.
bool has_only_finite_floats(const AppSettings& s) {
  if (!float_ok(s.audio_feedback_volume) || !std::isfinite(s.word_correction_threshold)) return false;
  for (const auto& [device, level] : s.last_known_input_levels) {
    if (!float_ok(level)) return false;
  }
  return true;
}

SettingsStore::SettingsStore(SettingsStoreConfig config) : config_(std::move(config)) {}

// Writes out pending changes at the end of the store's life; a destructor has no way to return the
// result.
SettingsStore::~SettingsStore() { (void)flush(); }

Result<std::filesystem::path> SettingsStore::store_path() const {
  if (!config_.data_dir) return std::unexpected(config_.data_dir.error());
  return *config_.data_dir / SETTINGS_STORE_FILE;
}

// The mutex makes threads that arrive together share one store. If no path is available, store_
// stays empty and the next call tries again.
Result<std::shared_ptr<runtime::KvStore>> SettingsStore::open_store() {
  std::lock_guard lock(open_mutex_);
  if (store_) return store_;
  auto path = store_path();
  if (!path) return std::unexpected(path.error());
  store_ = runtime::KvStore::open(
      {*path, config_.quiet_period, config_.schedule, config_.clock, logger(), MAX_SETTINGS_STORE_BYTES});
  return store_;
}

// Returns a usable record in every case, falling back to defaults when the store cannot be opened.
// Despite its name it may write: a missing value, a repair, a migration or missing voice styles
// each cause a store_back.
AppSettings SettingsStore::get_settings() {
  auto store = open_store();
  if (!store) {
    logger()->warn("Failed to initialize the settings store ({}); using defaults for this read", store.error().message);
    return get_default_settings();
  }
  auto& kv = **store;
  Load load;
  auto entry = kv.get(std::string(kSettingsKey));
  if (entry.value) {
    if (auto kept = kept_for(entry.version)) return *kept;
  }
  ++stored_value_reads_;
  load.stored = std::move(entry.value);
  load.version = entry.version;
  bool repeatable = false;
  if (!load.stored) {
    load.record = get_default_settings();
    store_back(kv, load);
  } else {
    read_stored(load);
    // Copies the file before store_back replaces the unreadable value. The millisecond time in the
    // suffix gives backups from different times different names, and a failed copy does not stop
    // the load.
    if (load.salvaged) {
      (void)backup_settings_store(kv.path(), "bak-salvage-" + std::to_string(config_.clock->unix_millis()));
    }
    // Must be decided before the migrations run, since they change load.record in place and the
    // check needs the record as it was read.
    repeatable = !load.salvaged && read_is_repeatable(*load.stored, load.record);
    // The |= runs the migrations even when write_back is already set by a salvage; a
    // short-circuiting || would skip them.
    load.write_back |= apply_settings_migrations(load.record, *load.stored, {config_.data_dir, logger()});
    if (load.write_back) store_back(kv, load);
  }
  // Only a record that caused no write is kept. After a write the entry has moved on, so keeping
  // the record under entry.version would tie it to an outdated version.
  if (ensure_voice_style_defaults(load.record.voice_styles)) {
    store_back(kv, load);
  } else if (repeatable && !load.write_back) {
    keep(entry.version, load.record);
  }
  return std::move(load.record);
}

// Shares the kept record without copying it. When none fits, it goes through get_settings, with
// all the repairs and writes that can bring.
std::shared_ptr<const AppSettings> SettingsStore::read_settings() {
  if (auto store = open_store()) {
    const auto entry = (*store)->get(std::string(kSettingsKey));
    if (entry.value) {
      if (auto kept = kept_for(entry.version)) return kept;
    }
  }
  return std::make_shared<const AppSettings>(get_settings());
}

// Gives null when the versions differ, and also after forget_kept, which empties the pointer but
// leaves the version.
std::shared_ptr<const AppSettings> SettingsStore::kept_for(std::uint64_t version) const {
  std::lock_guard lock(kept_mutex_);
  return kept_version_ == version ? kept_ : nullptr;
}

void SettingsStore::keep(std::uint64_t version, const AppSettings& record) {
  // The copy is made before taking the lock, so other readers wait only for the pointer swap.
  auto kept = std::make_shared<const AppSettings>(record);
  std::lock_guard lock(kept_mutex_);
  // A slower read of an older value must not replace a newer one.
  if (version < kept_version_) return;
  kept_version_ = version;
  kept_ = std::move(kept);
}

void SettingsStore::forget_kept() {
  // Declared before the lock so that it is destroyed after it: if this was the last owner, the
  // record is freed with the mutex already released.
  std::shared_ptr<const AppSettings> dropped;
  std::lock_guard lock(kept_mutex_);
  dropped = std::exchange(kept_, nullptr);
}

// Overwrites the entry without comparing versions, so a caller that read the record first needs
// SETTINGS_WRITE_LOCK around both steps, as update_settings does. Success means the store accepted
// the value; this function does not wait for the file.
Status SettingsStore::write_settings(const AppSettings& record) {
  if (!has_only_finite_floats(record)) {
    logger()->warn("Refusing to store settings that hold a value that is not a finite number");
    return fail("a settings value is not a finite number");
  }
  auto store = open_store();
  if (!store) {
    logger()->warn("Failed to initialize the settings store ({}); the change was not saved", store.error().message);
    return std::unexpected(store.error());
  }
  (*store)->set(std::string(kSettingsKey), record.to_json_value());
  forget_kept();
  return {};
}

// `change` runs with the lock held and edits a copy, so nothing it does is stored until it
// returns. A nested call from inside `change` gets an error instead of waiting for a lock its own
// thread holds.
Status SettingsStore::update_settings(const std::function<void(AppSettings&)>& change) {
  if (SETTINGS_WRITE_LOCK.held_by_this_thread()) {
    return fail("SETTINGS_WRITE_LOCK is already held by this thread");
  }
  std::lock_guard lock(SETTINGS_WRITE_LOCK);
  auto record = get_settings();
  change(record);
  return write_settings(record);
}

Status SettingsStore::set_pending_mute_restore(std::optional<PendingMuteRestore> marker) {
  if (SETTINGS_WRITE_LOCK.held_by_this_thread()) {
    return fail("SETTINGS_WRITE_LOCK is already held by this thread");
  }
  std::lock_guard lock(SETTINGS_WRITE_LOCK);
  // Opened before get_settings, which would hide a failure to open by returning defaults.
  auto store = open_store();
  if (!store) {
    logger()->warn("Failed to open the settings store for the mute marker: {}", store.error().message);
    return std::unexpected(store.error());
  }
  auto record = get_settings();
  record.pending_mute_restore = marker;
  (*store)->set(std::string(kSettingsKey), record.to_json_value());
  forget_kept();
  // Saves at once and returns that result, so the caller learns whether the marker reached the
  // disk. Passing nullopt clears the marker in the same way.
  auto saved = (*store)->save();
  if (!saved) logger()->warn("Failed to flush the mute marker to disk: {}", saved.error().message);
  return saved;
}

AppSettings SettingsStore::log_loaded_settings() {
  auto settings = get_settings();
  // The summary is built only when debug output is enabled.
  if (logger()->should_log(spdlog::level::debug)) {
    logger()->debug("Loaded settings: {}", loaded_settings_summary(settings));
  }
  return settings;
}

Status SettingsStore::flush() {
  std::shared_ptr<runtime::KvStore> store;
  {
    // Holds the mutex only to copy the pointer, so a slow flush does not block threads in
    // open_store. A store that was never opened has nothing to flush and counts as success.
    std::lock_guard lock(open_mutex_);
    store = store_;
  }
  return store ? store->flush() : Status{};
}

std::uint64_t SettingsStore::file_writes() const {
  std::lock_guard lock(open_mutex_);
  return store_ ? store_->write_count() : 0;
}

void SettingsStore::watch_writes(std::function<void(const Status&)> watcher) {
  auto store = open_store();
  if (!store) return;
  // Reports a write error that happened before anyone was watching. This has to come before the
  // move below, which gives the watcher away.
  if (auto failed = (*store)->last_write_error()) watcher(std::unexpected(*failed));
  (*store)->watch_writes(std::move(watcher));
}

}  // namespace parlavo::settings
