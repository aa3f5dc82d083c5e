#pragma once
// The schema of history.db: its 18 steps, counted in SQLite's user_version,
// and the conversion of the migration record older versions kept in a table.

#include <array>
#include <cstdint>
#include <string_view>

#include "managers/history/sqlite.hpp"

namespace parlavo::history {

inline constexpr std::int32_t kLatestSchemaVersion = 18;

// Step i (from 1) brings the database to user_version i.
extern const std::array<std::string_view, kLatestSchemaVersion> HISTORY_MIGRATIONS;

Result<std::int32_t> read_user_version(sql::Connection& connection);

// When the legacy table exists and user_version is 0, sets user_version to
// the highest successful legacy step. Failures of the two look-ups count as
// nothing to convert; failing to read or write user_version is an error.
Status convert_legacy_migration_tracking(sql::Connection& connection);

// Runs the pending steps and the user_version update in one transaction,
// rolled back to the version before on any failure. A negative version or one
// above the latest is an error and changes nothing.
Status run_migrations(sql::Connection& connection);

}  // namespace parlavo::history
