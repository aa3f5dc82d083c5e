#pragma once
// Correction learning: counts how often the same hand correction of a pasted
// dictation has been seen across dictations (in the history database) and,
// once it has been seen often enough, puts it into the user's dictionary,
// as a spoken replacement when the dictated word is not a real word or as a
// custom word when the user keeps writing the same unknown spelling. Each
// learned entry is announced with a notice card that offers an undo and with
// an event to every window.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "managers/history/services.hpp"
#include "settings/voice_styles.hpp"

namespace parlavo::history {
class HistoryManager;
}
namespace parlavo::pipeline {
struct DictionaryLexicons;
}
namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::delivery::field_watch {

// Sightings after which a pair becomes a spoken replacement.
inline constexpr std::uint32_t kReplacementThreshold = 3;

// The take-back a learned-entry card offers.
struct LearnedUndo {
  enum class Kind { Replacement, Word };
  Kind kind = Kind::Replacement;
  std::string spoken;   // Replacement
  std::string written;  // Replacement
  std::string word;     // Word

  bool operator==(const LearnedUndo&) const = default;
};

// An info-level notice card announcing a learned entry.
struct LearnedNotice {
  std::string title_key;
  std::string body_key;
  std::vector<std::pair<std::string, std::string>> values;
  LearnedUndo undo;

  bool operator==(const LearnedNotice&) const = default;
};

using LearnedNoticeSink = std::function<void(LearnedNotice)>;

// What learning needs of the application.
struct LearningContext {
  std::shared_ptr<settings::SettingsStore> settings;
  // The built-in word lists, loaded on first use; null when they cannot be
  // had. They count as available only when both lists hold words.
  std::function<const pipeline::DictionaryLexicons*()> lexicons;
  LearnedNoticeSink raise_notice;
  // Broadcasts "replacement-learned" and "word-learned" to every window.
  std::shared_ptr<history::HistoryEventSink> events;
};

// One sighting of `pair` in one dictation: counts it and learns it once it
// has been seen often enough. Never fails; failures are logged.
void learn_and_announce(const LearningContext& context, history::HistoryManager& history,
                        const settings::WordPair& pair);

}  // namespace parlavo::delivery::field_watch
