#pragma once
// What the focused-field readers decide without touching the field: whether
// a field's text shows a dictation, and whether an application is on the
// user's exclusion list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::delivery::fields {

// The words of `text` (maximal runs of non-white-space characters) joined by
// exactly one space.
std::string normalise_text(std::string_view text);

// Whether the normalised dictation occurs in the normalised field text,
// exactly (case, accents and punctuation must match). A dictation without
// words is never shown.
bool field_shows_text(std::string_view field_text, std::string_view dictated);

// Whether the application at `executable_path` is on the exclusion list:
// whole names compared as programs are everywhere in delivery (trimmed,
// case-insensitive, a trailing ".exe" ignored, so an entry for a Windows
// program names the Linux executable of the same name); no patterns. An empty list excludes nothing. An executable
// that cannot be read (no path) counts as excluded whenever the list names
// anything: without its name it may be one of them.
bool is_excluded_application(const std::optional<std::string>& executable_path,
                             const std::vector<std::string>& exclusions);

}  // namespace parlavo::delivery::fields
