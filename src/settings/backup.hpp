#pragma once

#include <filesystem>
#include <string_view>

#include "runtime/error.hpp"

namespace parlavo::settings {

// Copies the settings file to "<file>.<suffix>" beside it (mode 0600),
// replacing an earlier backup of that name. A missing file is no error and
// copies nothing. Retired keys that held secrets (post_process_api_keys) are
// left out of the copy; a file without them is copied byte for byte.
Status backup_settings_store(const std::filesystem::path& file, std::string_view suffix);

}  // namespace parlavo::settings
