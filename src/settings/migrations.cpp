/*
 * Brings a settings record loaded from an older store up to the current form and reports whether
 * it needs writing back. The steps take both the typed record, which they change, and the stored
 * JSON, which they only read, because only the JSON shows whether a member was absent or held a
 * retired spelling. Backups come first, then the record steps, then the checks for retired keys
 * and default key bindings. Most steps are guarded by a missing member, a version or a flag.
 */
#include "settings/migrations.hpp"

#include <algorithm>

#include "settings/backup.hpp"
#include "settings/data_dir.hpp"
#include "settings/defaults.hpp"
#include "text/unicode.hpp"

namespace parlavo::settings {

using nlohmann::json;

// The order matters: legacy_prompt_marker joins the first three entries, so moving them would stop
// old prompts from being recognised. The names are also added to the custom words in this order.
const std::array<std::string_view, 21> LEGACY_PROMPT_VOCABULARY = {
    "Parlavo",   "Kestrelworks",    "Nordlicht Cloud", "Fjordbyte",        "Quillstream",    "Vantora",
    "Lumenhaus", "Brightwave Labs", "Corvida",         "Tessaract Studio", "Halvorsen Data", "Mirelo",
    "Orbiqon",   "Sundial Apps",    "Zephyrnet",       "Kalibra",          "Veltrix",        "Amberline",
    "Solvane",   "Pinecrest Soft",  "Talvio",
};

// The opening of the vocabulary list as it appears inside an old prompt, used as a search text.
// The comma and space between names must match exactly.
std::string legacy_prompt_marker() {
  return std::string(LEGACY_PROMPT_VOCABULARY[0]) + ", " + std::string(LEGACY_PROMPT_VOCABULARY[1]) + ", " +
         std::string(LEGACY_PROMPT_VOCABULARY[2]);
}

namespace {

// The stored member `key`, or nullptr when the stored value lacks it.
const json* stored_member(const json& stored, std::string_view key) {
  // A member stored as null still gives a pointer, so it counts as present for the migrations that
  // test for absence. The pointer refers into `stored` and lives only as long as that value.
  if (!stored.is_object()) return nullptr;
  const auto it = stored.find(std::string(key));
  return it == stored.end() ? nullptr : &*it;
}

bool stored_text_is(const json& stored, std::string_view key, std::string_view text) {
  const auto* member = stored_member(stored, key);
  return member != nullptr && member->is_string() && member->get_ref<const std::string&>() == text;
}

// Does nothing without a data directory. A failed backup is logged and the migration still goes
// ahead, so the caller is not told.
void back_up(const MigrationContext& context, std::string_view suffix, std::string_view migration) {
  if (!context.data_dir) return;
  auto status = backup_settings_store(*context.data_dir / SETTINGS_STORE_FILE, suffix);
  if (!status) {
    context.logger->warn("{} migration: failed to back up the settings store before migrating: {}", migration,
                         status.error().message);
  }
}

// `None` or `Some("text")` with quotes and backslashes escaped.
std::string optional_text_debug(const json* member) {
  // A member that is not text is logged the same way as an absent one.
  if (member == nullptr || !member->is_string()) return "None";
  std::string out = "Some(\"";
  for (const char c : member->get_ref<const std::string&>()) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\")";
}

// Step 6: the stored schema when it is an unsigned whole number, else 0.
std::uint64_t stored_schema(const json& stored) {
  const auto* member = stored_member(stored, "settings_schema_version");
  // A negative, fractional or text version counts as 0, so such a store goes through the full
  // schema migration.
  return member != nullptr && member->is_number_unsigned() ? member->get<std::uint64_t>() : 0;
}

bool migrate_schema(AppSettings& record, const json& stored) {
  const auto version = stored_schema(stored);
  if (version >= 2) return false;
  // Only stores without a usable version lose their GPU choice. With device 2 stored, version 0
  // ends with Auto and -1, while version 1 keeps device 2; both get streaming switched on and move
  // to version 2.
  if (version == 0 && record.transcribe_gpu_device >= 1) {
    record.transcribe_accelerator = TranscribeAcceleratorSetting::Auto;
    record.transcribe_gpu_device = -1;
  }
  record.streaming_enabled = true;
  record.settings_schema_version = 2;
  return true;
}

bool migrate_overlay_style(AppSettings& record, const json& stored) {
  if (stored_member(stored, "overlay_style") == nullptr) {
    // Older stores switched the overlay off through its position. This has to be read from the
    // JSON, because the enum reader has already turned the position "none" into Bottom.
    record.overlay_style =
        stored_text_is(stored, "overlay_position", "none") ? OverlayStyle::None : OverlayStyle::Minimal;
    return true;
  }
  // "live" already reads as Minimal, so the point here is to return true and have the retired
  // spelling replaced in the store.
  if (stored_text_is(stored, "overlay_style", "live")) {
    record.overlay_style = OverlayStyle::Minimal;
    return true;
  }
  return false;
}

bool migrate_microphone_list(AppSettings& record, const json& stored) {
  // A stored list wins even when it is empty, so an earlier single choice is not brought back.
  if (stored_member(stored, "microphone_priority") != nullptr) return false;
  if (record.selected_microphone) {
    const auto name = text::trim(*record.selected_microphone);
    // The system default entry is not a device name and is kept out of the list, in any ASCII
    // letter case. A blank name is skipped as well.
    if (!name.empty() && !text::equals_ignore_ascii_case(name, SYSTEM_DEFAULT_ENTRY)) {
      record.microphone_priority = {std::string(name)};
    }
  }
  // Also true when no name was taken over, so that the list gets stored and this step does not run
  // again.
  return true;
}

void add_legacy_vocabulary(AppSettings& record, const json& prompts) {
  const auto marker = legacy_prompt_marker();
  // Tolerates malformed entries: one that is not an object or has no text prompt simply does not
  // match.
  const auto carries_marker = [&](const json& prompt) {
    if (!prompt.is_object()) return false;
    const auto text = prompt.find("prompt");
    return text != prompt.end() && text->is_string() &&
           text->get_ref<const std::string&>().find(marker) != std::string::npos;
  };
  // One matching prompt is enough to add the whole vocabulary.
  if (std::none_of(prompts.begin(), prompts.end(), carries_marker)) return;
  for (const auto name : LEGACY_PROMPT_VOCABULARY) {
    // Exact comparison, so a word already present in another letter case is still joined by the
    // listed form. Existing words keep their place and new ones go to the end.
    if (std::find(record.custom_words.begin(), record.custom_words.end(), name) == record.custom_words.end()) {
      record.custom_words.emplace_back(name);
    }
  }
}

// Step 11: a stored list of prompts from before the prompts became built in.
bool merge_prompt_list(AppSettings& record, const json& stored, spdlog::logger& logger) {
  const auto* prompts = stored_member(stored, "post_process_prompts");
  if (prompts == nullptr || !prompts->is_array()) return false;
  const auto* enabled = stored_member(stored, "post_process_enabled");
  // Takes the switch from the JSON alone: absent or not a boolean means off, whatever the record
  // held before.
  record.post_process_enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  // The baseline is chosen only while post-processing is on; otherwise the record's own baseline
  // stays.
  if (record.post_process_enabled) {
    if (stored_text_is(stored, "post_process_selected_prompt_id", "diktat_cleanup")) {
      record.post_process_baseline = PostProcessBaseline::Leicht;
    } else if (stored_text_is(stored, "post_process_selected_prompt_id", "diktat_poliert")) {
      record.post_process_baseline = PostProcessBaseline::Stark;
    } else {
      logger.warn("Listen-Zusammenführung migration: unrecognised selected prompt id {}; keeping baseline '{}'",
                  optional_text_debug(stored_member(stored, "post_process_selected_prompt_id")),
                  to_text(record.post_process_baseline));
    }
  }
  // Runs even with post-processing off, so the vocabulary from the old prompts is kept either way.
  add_legacy_vocabulary(record, *prompts);
  return true;
}

}  // namespace

bool migrate_replacement_sources(std::vector<SpokenReplacement>& replacements) {
  bool changed = false;
  for (auto& replacement : replacements) {
    // Only a source still marked manual is replaced, so an imported or shared origin survives the
    // old flag. A second run finds nothing to change, as the source is then learned.
    if (replacement.learned && replacement.source.kind == ReplacementSource::Kind::Manual) {
      replacement.source = ReplacementSource::learned();
      changed = true;
    }
  }
  return changed;
}

// Adds absent bindings and refreshes the recorded default of existing ones, leaving the rest of an
// existing entry, and entries with no factory counterpart, untouched.
bool merge_default_bindings(BindingMap& bindings, spdlog::logger& logger) {
  bool changed = false;
  for (auto& [id, factory] : default_bindings()) {
    const auto it = bindings.find(id);
    if (it == bindings.end()) {
      logger.debug("Adding missing binding: {}", id);
      bindings.emplace(id, std::move(factory));
      changed = true;
    } else if (it->second.default_binding != factory.default_binding) {
      logger.debug("Updating the recorded default of binding: {}", id);
      it->second.default_binding = factory.default_binding;
      changed = true;
    }
  }
  return changed;
}

// Uses the same two conditions as the backups in apply_settings_migrations. Ask before that call,
// since it sets voice_styles_migrated and would change the answer.
bool migrations_take_backup(const AppSettings& record, const json& stored) {
  return !record.voice_styles_migrated || stored_member(stored, "post_process_prompts") != nullptr;
}

bool apply_settings_migrations(AppSettings& record, const json& stored, const MigrationContext& context) {
  auto& logger = *context.logger;
  bool changed = false;
  // Both backups come before the first change to the record, and both can happen in one run, under
  // separate suffixes. The flag is tested here and set only further down.
  if (!record.voice_styles_migrated) back_up(context, BACKUP_BEFORE_STYLES, "Voice styles");
  if (stored_member(stored, "post_process_prompts") != nullptr) {
    back_up(context, BACKUP_BEFORE_LIST_MERGE, "Listen-Zusammenführung");
  }
  // The |= form runs the step even when `changed` is already true; a short-circuiting || would
  // skip it.
  changed |= migrate_replacement_sources(record.dictionary_replacements);
  if (stored_member(stored, "onboarding_completed") == nullptr) {
    // A store from before this member existed counts as onboarded if a model had been chosen.
    record.onboarding_completed = !record.selected_model.empty();
    changed = true;
  }
  if (stored_member(stored, "whats_new_last_seen_version") == nullptr) {
    record.whats_new_last_seen_version.clear();
    changed = true;
  }
  changed |= migrate_schema(record, stored);
  changed |= migrate_overlay_style(record, stored);
  // Goes before the sync call, because it reads selected_microphone to fill the list.
  changed |= migrate_microphone_list(record, stored);
  changed |= record.sync_selected_microphone();
  if (!record.voice_styles_migrated) {
    record.voice_styles_migrated = true;
    changed = true;
  }
  changed |= merge_prompt_list(record, stored, logger);

  bool write_back = changed;
  std::string retired;
  // Collects key names only, so no stored provider values reach the log. The record is not
  // changed; a hit just asks for the store to be written again.
  for (const auto key : RETIRED_PROVIDER_KEYS) {
    if (stored_member(stored, key) == nullptr) continue;
    if (!retired.empty()) retired += ", ";
    retired += key;
  }
  if (!retired.empty()) {
    logger.warn("Dropping retired provider settings from the store: {}", retired);
    write_back = true;
  }
  write_back |= merge_default_bindings(record.bindings, logger);
  return write_back;
}

}  // namespace parlavo::settings
