/*
 * Builds notice cards, compares them, and gives their display time and the names of their actions.
 * A card takes its id from a counter at creation, while the comparison ignores that id, so two
 * cards raised separately can still be recognised as repeats.
 */
#include "notices/notice.hpp"

#include <array>

namespace parlavo::notices {

namespace {

// Read in both directions, so a name converts back to the id it came from. A new action needs a
// row here and a larger array size.
constexpr std::array<std::pair<NoticeActionId, std::string_view>, 5> kActionNames{{
    {NoticeActionId::CheckMicrophone, "check_microphone"},
    {NoticeActionId::OpenAccount, "open_account"},
    {NoticeActionId::InsertHeldBackTranscript, "insert_held_back_transcript"},
    {NoticeActionId::ShowUpdate, "show_update"},
    {NoticeActionId::OpenRecognition, "open_recognition"},
}};

}  // namespace

// Info gives 5000 ms, Warning 5000 + 3000 = 8000 ms.
std::chrono::milliseconds lifetime_of(NoticeLevel level) {
  const int step = level == NoticeLevel::Warning ? 1 : 0;
  return std::chrono::milliseconds(5000 + 3000 * step);
}

std::string_view action_name(NoticeActionId id) {
  for (const auto& [value, name] : kActionNames)
    if (value == id) return name;
  // An id without a row yields an empty view, not an error.
  return {};
}

// The match is exact, including case.
std::optional<NoticeActionId> action_from_name(std::string_view name) {
  for (const auto& [value, text] : kActionNames)
    if (text == name) return value;
  return std::nullopt;
}

// Created on first use, which the language makes thread-safe; the counter itself is atomic.
NoticeIds& process_notice_ids() {
  static NoticeIds ids;
  return ids;
}

Notice Notice::make(NoticeLevel level, std::string title_key, std::string body_key,
                    std::vector<std::pair<std::string, std::string>> values, NoticeIds& ids) {
  Notice notice;
  notice.level = level;
  notice.title_key = std::move(title_key);
  notice.body_key = std::move(body_key);
  for (auto& [name, text] : values) notice.values[std::move(name)] = std::move(text);
  notice.id = ids.next();
  return notice;
}

bool Notice::says_the_same_as(const Notice& other) const {
  // Defaulted equality compares `percent` as a float, so a NaN never repeats.
  return level == other.level && title_key == other.title_key && body_key == other.body_key &&
         values == other.values && undo == other.undo && action == other.action;
}

}  // namespace parlavo::notices
