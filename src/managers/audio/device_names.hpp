#pragma once
// Names of capture devices and the user's microphone priority list: folding
// away the number prefix that tells duplicate devices apart, and matching a
// list, best entry first, against the names of the connected devices.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::recording {

// The priority-list entry that stands for the system default input.
inline constexpr std::string_view SYSTEM_DEFAULT_ENTRY = "default";

// Whether an entry is the system-default placeholder: exactly "default" in
// any ASCII letter case.
bool is_system_default_entry(std::string_view entry);

// The name with every "<digits>- " prefix removed (at its start, or right
// after an opening parenthesis or bracket), white space collapsed to single
// spaces and trimmed, and lower-cased. A name that folds to nothing is only
// collapsed and lower-cased.
std::string normalize_device_name(std::string_view name);

// Whether two device names name the same device once folded.
bool same_device(std::string_view a, std::string_view b);

enum class MatchKind { Exact, Folded, DefaultEntry };

struct PriorityMatch {
  std::string entry;                       // the list entry as stored
  std::optional<std::string> device_name;  // none for the default entry
  std::size_t position = 0;                // index of the entry in the list
  MatchKind kind = MatchKind::Exact;

  bool operator==(const PriorityMatch&) const = default;
};

// The first entry of `list` that names a connected device (by exact name,
// then by folded name), or the default entry; none when nothing matches.
// `names` are the device names in enumeration order.
std::optional<PriorityMatch> match_priority_list(const std::vector<std::string>& list,
                                                 const std::vector<std::string>& names);

// A list as the user saves it: entries trimmed, blank ones dropped, the
// default placeholder in lower case, repeats dropped.
std::vector<std::string> clean_priority_entries(const std::vector<std::string>& entries);

}  // namespace parlavo::recording
