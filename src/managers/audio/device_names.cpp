/*
 * Decides which connected microphone an entry of the user's list means, although the system may
 * number duplicate devices differently from one time to the next. Names are folded by stripping
 * number prefixes, collapsing white space and lower-casing, and two names are the same device when
 * their folded forms are equal. match_priority_list walks the list in order and tries the
 * placeholder, the exact name and the folded name for each entry. The functions keep no state.
 */
#include "managers/audio/device_names.hpp"

#include <algorithm>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::recording {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Removes the duplicate-device prefixes. Every character involved is ASCII,
// so the UTF-8 bytes can be scanned one by one.
std::string strip_duplicate_prefixes(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool segment_start = true;
  std::size_t i = 0;
  while (i < name.size()) {
    if (segment_start) {
      // A prefix needs at least one digit, then a dash and a space. "Microphone (2- USB Audio)"
      // becomes "Microphone (USB Audio)", while "3D Mic" is left as it is.
      std::size_t j = i;
      while (j < name.size() && is_ascii_digit(name[j])) ++j;
      if (j > i && j + 1 < name.size() && name[j] == '-' && name[j + 1] == ' ') {
        // segment_start stays true here, so stacked prefixes such as "2- 3- Mic" are all removed.
        i = j + 2;
        continue;
      }
    }
    const char c = name[i++];
    out.push_back(c);
    segment_start = c == '(' || c == '[';
  }
  return out;
}

std::string collapse_and_lower(std::string_view text) {
  std::string joined;
  for (auto word : text::split_white_space(text)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return text::to_lower(joined);
}

std::size_t common_prefix_chars(std::string_view a, std::string_view b) {
  // Counts decoded characters rather than bytes, and letter case matters.
  std::size_t count = 0;
  std::size_t pa = 0;
  std::size_t pb = 0;
  while (pa < a.size() && pb < b.size() && text::decode_next(a, pa) == text::decode_next(b, pb)) ++count;
  return count;
}

std::size_t length_distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// Among the devices whose folded name is `folded`, the one closest to the
// entry: longest shared prefix, then nearest length, then first listed.
std::optional<std::string> best_folded_candidate(std::string_view entry, std::string_view folded,
                                                 const std::vector<std::string>& names) {
  const std::string* best = nullptr;
  std::size_t best_prefix = 0;
  std::size_t best_distance = 0;
  for (const auto& name : names) {
    // Candidates have equal folded names, so the raw names must break the tie. For the entry "2-
    // USB Mic", both "USB Mic" and "3- USB Mic" share no prefix, but their lengths differ by 3 and
    // 0, so the second wins.
    if (normalize_device_name(name) != folded) continue;
    const std::size_t prefix = common_prefix_chars(name, entry);
    const std::size_t distance = length_distance(name.size(), entry.size());
    if (!best || prefix > best_prefix || (prefix == best_prefix && distance < best_distance)) {
      best = &name;
      best_prefix = prefix;
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace

bool is_system_default_entry(std::string_view entry) {
  return entry.size() == SYSTEM_DEFAULT_ENTRY.size() && text::equals_ignore_ascii_case(entry, SYSTEM_DEFAULT_ENTRY);
}

std::string normalize_device_name(std::string_view name) {
  auto folded = collapse_and_lower(strip_duplicate_prefixes(name));
  // The name "2- " is all prefix and folds to nothing; the fallback below then gives "2-" instead
  // of an empty name.
  if (!folded.empty()) return folded;
  return collapse_and_lower(name);
}

bool same_device(std::string_view a, std::string_view b) { return normalize_device_name(a) == normalize_device_name(b); }

std::optional<PriorityMatch> match_priority_list(const std::vector<std::string>& list,
                                                 const std::vector<std::string>& names) {
  for (std::size_t position = 0; position < list.size(); ++position) {
    const std::string& entry = list[position];
    if (text::trim(entry).empty()) continue;
    // The placeholder matches without any device being connected, so entries after it are never
    // reached.
    if (is_system_default_entry(entry)) return PriorityMatch{entry, std::nullopt, position, MatchKind::DefaultEntry};
    for (const auto& name : names)
      if (name == entry) return PriorityMatch{entry, name, position, MatchKind::Exact};
    // Folding is tried before moving on, so a folded match of an earlier entry beats an exact
    // match of a later one.
    const auto folded = normalize_device_name(entry);
    if (folded.empty()) continue;
    if (auto best = best_folded_candidate(entry, folded, names))
      return PriorityMatch{entry, std::move(best), position, MatchKind::Folded};
  }
  return std::nullopt;
}

std::vector<std::string> clean_priority_entries(const std::vector<std::string>& entries) {
  std::vector<std::string> cleaned;
  for (const auto& raw : entries) {
    std::string entry(text::trim(raw));
    if (entry.empty()) continue;
    // Done before the duplicate check, so "Default" and "DEFAULT" leave a single entry.
    if (is_system_default_entry(entry)) entry = std::string(SYSTEM_DEFAULT_ENTRY);
    // Repeats are found by exact text, and the first one keeps its place; "USB Mic" and "usb mic"
    // both stay.
    if (std::find(cleaned.begin(), cleaned.end(), entry) != cleaned.end()) continue;
    cleaned.push_back(std::move(entry));
  }
  return cleaned;
}

}  // namespace parlavo::recording
