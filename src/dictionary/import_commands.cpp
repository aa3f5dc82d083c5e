/*
 * Turns a remembered file path into either a preview or a settings change. Both ways read the file
 * afresh, plan it against the current settings and answer with JSON of the same shape. Nothing is
 * carried over from preview to apply, so their results can differ if the file or the dictionary
 * changed in between. Because the apply consumes the path, a second apply needs a new pick.
 */
#include "dictionary/import_commands.hpp"

#include <spdlog/spdlog.h>

#include "dictionary/import_file.hpp"
#include "dictionary/import_plan.hpp"
#include "dictionary/settings_edit.hpp"
#include "runtime/log.hpp"

namespace parlavo::dictionary::dictionary_import {

namespace {

constexpr const char* kNoPick = "No file was chosen; open the file picker first.";

std::optional<std::filesystem::path> data_dir(const DictionaryState& state) {
  const auto& dir = state.settings->app_data_dir();
  if (!dir) return std::nullopt;
  return *dir;
}

}  // namespace

void DictionaryImportPick::store(std::filesystem::path path, Clock::SteadyTime now) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
  picked_at_ = now;
}

std::optional<std::filesystem::path> DictionaryImportPick::copy(Clock::SteadyTime now) const {
  std::lock_guard lock(mutex_);
  // A pick exactly 300 s old still counts; it expires only beyond that.
  if (!path_ || now - picked_at_ > kPickLifetime) return std::nullopt;
  return path_;
}

std::optional<std::filesystem::path> DictionaryImportPick::take(Clock::SteadyTime now) {
  std::lock_guard lock(mutex_);
  // Emptied before the age check, so the pick is also gone when it has expired or when reading the
  // file fails later. Of two applies running at once, at most one gets the path.
  auto path = std::exchange(path_, std::nullopt);
  if (!path || now - picked_at_ > kPickLifetime) return std::nullopt;
  return path;
}

PreviewResult preview_import(DictionaryState& state, const DictionaryImportPick& pick) {
  auto path = pick.copy(state.clock->now());
  if (!path) return std::unexpected(std::string(kNoPick));
  auto record = state.settings->get_settings();
  auto text = read_import_file(*path, data_dir(state));
  if (!text) return std::unexpected(text.error());
  return preview_json(file_label(*path), plan(*text, record.dictionary_replacements, record.custom_words));
}

PreviewResult apply_import(DictionaryState& state, DictionaryImportPick& pick) {
  auto path = pick.take(state.clock->now());
  if (!path) return std::unexpected(std::string(kNoPick));
  // Read before taking any lock; the plan is made against the record as
  // it stands under the hold, so edits made meanwhile are not lost.
  auto text = read_import_file(*path, data_dir(state));
  if (!text) return std::unexpected(text.error());
  const auto file = file_label(*path);
  // Held until the function returns, so the plan and the entries appended from it belong to the
  // same state of the dictionary.
  auto guard = state.sweep.hold();
  // Lives outside the lambda because the log line and the answer need the plan after the edit.
  ImportPlan planned;
  edit_settings(*state.settings, [&](settings::AppSettings& record) {
    planned = plan(*text, record.dictionary_replacements, record.custom_words);
    for (const auto& row : planned.replacements) {
      settings::SpokenReplacement replacement;
      replacement.spoken = row.spoken;
      replacement.written = row.written;
      replacement.source = settings::ReplacementSource::imported(file);
      record.dictionary_replacements.push_back(std::move(replacement));
    }
    // Words are stored as bare text, so unlike the replacements they carry no note of the file
    // they came from.
    for (const auto& word : planned.words) record.custom_words.push_back(word.word);
    return true;
  });
  log::get("parlavo_app_lib::commands::dictionary")
      ->info("Dictionary import from a file added {} replacement(s) and {} word(s); {} row(s) were not usable",
             planned.replacements.size(), planned.words.size(), planned.rejected.size());
  return preview_json(file, planned);
}

}  // namespace parlavo::dictionary::dictionary_import
