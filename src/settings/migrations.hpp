#pragma once
// Bringing a settings record written by an older version up to date.

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "runtime/error.hpp"
#include "runtime/json.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::settings {

// Keys of a retired post-processing provider set-up, in this order.
inline constexpr std::array<std::string_view, 7> RETIRED_PROVIDER_KEYS = {
    "post_process_provider_id", "post_process_providers",      "post_process_api_keys",          "post_process_models",
    "post_process_hedging",     "post_process_hedge_delay_ms", "post_process_hedge_provider_id",
};

// The retired keys that held secrets; backups never carry them.
inline constexpr std::array<std::string_view, 1> RETIRED_SECRET_KEYS = {"post_process_api_keys"};

// Names that legacy prompts carried as vocabulary; a prompt that contains the
// first three joined by ", " (legacy_prompt_marker) hands all 21 to the
// custom words.
extern const std::array<std::string_view, 21> LEGACY_PROMPT_VOCABULARY;
std::string legacy_prompt_marker();

inline constexpr std::string_view BACKUP_BEFORE_STYLES = "bak-vor-styles";
inline constexpr std::string_view BACKUP_BEFORE_LIST_MERGE = "bak-vor-listen";

struct MigrationContext {
  Result<std::filesystem::path> data_dir;  // for the backups
  std::shared_ptr<spdlog::logger> logger;
};

// The thirteen steps, in order, on `record`, judged against `stored` (the
// value the store held; a non-object counts as one without any key).
// Returns whether the record must be written back.
bool apply_settings_migrations(AppSettings& record, const nlohmann::json& stored, const MigrationContext& context);

// Whether the migrations would copy the store file before migrating `record`
// read from `stored`: a store not yet through the voice-styles migration, or
// one that still holds `post_process_prompts` (whatever its value; a value
// that is no list is copied again at every load, as nothing is written back).
bool migrations_take_backup(const AppSettings& record, const nlohmann::json& stored);

// Replacements with the legacy `learned` flag and a manual source become
// learned; returns whether any changed.
bool migrate_replacement_sources(std::vector<SpokenReplacement>& replacements);

// Adds missing default bindings and refreshes the recorded factory key
// combination of existing ones; the user's own combination is kept. Returns
// whether anything changed.
bool merge_default_bindings(BindingMap& bindings, spdlog::logger& logger);

}  // namespace parlavo::settings
