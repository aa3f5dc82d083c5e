/*
 * Compares field text with a dictation and program names with the exclusion list. Both sides of
 * each comparison go through the same normalisation first, so differences in white space or in the
 * spelling of a program's name don't matter.
 */
#include "delivery/fields/field_text.hpp"

#include <algorithm>

#include "delivery/paste_target.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery::fields {

std::string normalise_text(std::string_view text) {
  std::string out;
  for (auto word : text::split_white_space(text)) {
    // Written before every word but the first, so "a \n b" becomes "a b" with no space at either
    // end.
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool field_shows_text(std::string_view field_text, std::string_view dictated) {
  const std::string wanted = normalise_text(dictated);
  if (wanted.empty()) return false;
  return normalise_text(field_text).find(wanted) != std::string::npos;
}

bool is_excluded_application(const std::optional<std::string>& executable_path,
                             const std::vector<std::string>& exclusions) {
  std::vector<std::string> names;
  for (const auto& entry : exclusions) {
    // Entries without a usable name are dropped here, so a list of blanks excludes nothing, even
    // when the path is unknown.
    if (auto name = program_key(entry); !name.empty()) names.push_back(std::move(name));
  }
  if (names.empty()) return false;
  if (!executable_path) return true;
  const std::string name = program_key(base_name(*executable_path));
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace parlavo::delivery::fields
