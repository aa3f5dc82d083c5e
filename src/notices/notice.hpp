#pragma once
// A notice card: what the backend tells the user, as translation keys and
// interpolation values that the notice page renders.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace parlavo::notices {

enum class NoticeLevel { Info, Warning };

// A card lives 5 s plus 3 s per step of its level.
std::chrono::milliseconds lifetime_of(NoticeLevel level);
// Whether cards time out by their level or stay until dismissed (the desktop
// tests, which look at a card that a loaded machine draws late).
enum class CardLifetime { ByLevel, UntilDismissed };

// What a card can take back, one shape per thing that happens unasked.
struct ReplacementUndo {
  std::string spoken, written;
  bool operator==(const ReplacementUndo&) const = default;
};
struct WordUndo {
  std::string word;
  bool operator==(const WordUndo&) const = default;
};
struct InputLevelUndo {
  std::string device;
  float percent = 0;  // compared as a number: a NaN equals nothing
  bool operator==(const InputLevelUndo&) const = default;
};
using NoticeUndo = std::variant<ReplacementUndo, WordUndo, InputLevelUndo>;

enum class NoticeActionId { CheckMicrophone, OpenAccount, InsertHeldBackTranscript, ShowUpdate, OpenRecognition };
std::string_view action_name(NoticeActionId id);
std::optional<NoticeActionId> action_from_name(std::string_view name);

struct NoticeAction {
  NoticeActionId id = NoticeActionId::CheckMicrophone;
  std::string label_key;
  bool operator==(const NoticeAction&) const = default;
};

// Hands out card ids: 1 first, one more per card.
class NoticeIds {
 public:
  std::uint32_t next() { return next_.fetch_add(1); }

 private:
  std::atomic<std::uint32_t> next_{1};
};

// The ids of this process's cards.
NoticeIds& process_notice_ids();

struct Notice {
  std::uint32_t id = 0;
  NoticeLevel level = NoticeLevel::Info;
  std::string title_key;
  std::string body_key;  // may be empty
  std::map<std::string, std::string> values;
  std::optional<NoticeUndo> undo;      // never together with an action
  std::optional<NoticeAction> action;

  // A card with the next id; a later value of the same name replaces an
  // earlier one. Undo and action start empty.
  static Notice make(NoticeLevel level, std::string title_key, std::string body_key,
                     std::vector<std::pair<std::string, std::string>> values = {},
                     NoticeIds& ids = process_notice_ids());

  // The repeat check: everything but the id is equal.
  bool says_the_same_as(const Notice& other) const;
};

}  // namespace parlavo::notices
