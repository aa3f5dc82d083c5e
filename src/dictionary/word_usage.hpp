#pragma once
// The running count of how often each dictionary word was written out, as
// history.db keeps it: listing, moving a count along with an edited word,
// and forgetting one. Words compare exactly.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "managers/history/history_manager.hpp"
#include "runtime/json.hpp"

namespace parlavo::dictionary::word_usage {

struct CustomWordUsage {
  std::string word;
  std::uint32_t applied = 0;
  bool operator==(const CustomWordUsage&) const = default;
};
nlohmann::ordered_json to_json(const CustomWordUsage& usage);

using Outcome = std::expected<void, std::string>;

// Highest count first.
std::expected<std::vector<CustomWordUsage>, std::string> get_custom_word_usage(history::HistoryManager& history);
// One immediate transaction: the count of `from` is added to `to`
// (saturating) and `from`'s row removed, or nothing changes.
Outcome rename_custom_word_usage(history::HistoryManager& history, const std::string& from, const std::string& to);
Outcome forget_custom_word_usage(history::HistoryManager& history, const std::string& word);

}  // namespace parlavo::dictionary::word_usage
