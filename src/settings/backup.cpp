/*
 * Writes a copy of the settings store beside the original, with the retired secret keys taken out
 * of its "settings" object. The text is read whole and parsed only to look for those keys. It is
 * rewritten from the parsed form when at least one was removed; otherwise the text goes out as it
 * was read.
 */
#include "settings/backup.hpp"

#include <system_error>

#include "runtime/file_io.hpp"
#include "runtime/json.hpp"
#include "runtime/stored_json.hpp"
#include "settings/data_dir.hpp"
#include "settings/migrations.hpp"

namespace parlavo::settings {
namespace {

using nlohmann::json;

// The file's text without the retired secret keys, or none when it holds
// none of them (or is not a store this program can read).
std::optional<std::string> without_retired_keys(const std::string& text) {
  auto read = runtime::parse_stored_json(text);
  if (!read || !read->is_object()) return std::nullopt;
  json& document = *read;
  const auto settings = document.find("settings");
  if (settings == document.end() || !settings->is_object()) return std::nullopt;
  bool removed = false;
  // The |= does not short-circuit, so the loop goes on erasing after the first hit.
  for (const auto key : RETIRED_SECRET_KEYS) removed |= settings->erase(std::string(key)) > 0;
  if (!removed) return std::nullopt;
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making dump
  // throw.
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Status backup_settings_store(const std::filesystem::path& file, std::string_view suffix) {
  std::error_code ec;
  (void)std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(file, ec)) return {};
  auto name = file.has_filename() ? file.filename().string() : std::string(SETTINGS_STORE_FILE);
  const auto target = file.parent_path() / (name + "." + std::string(suffix));
  auto text = runtime::read_regular_file(file, MAX_SETTINGS_STORE_BYTES);
  if (!text) return fail(text.error().message);
  const auto stripped = without_retired_keys(*text);
  return runtime::write_file_atomically(target, stripped ? *stripped : *text);
}

}  // namespace parlavo::settings
