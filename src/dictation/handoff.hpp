#pragma once
// What happens to a dictation once its final text exists: the paste on the
// main thread with its notices, the replay of the last dictation, and what
// the dictation leaves behind (density sample, dictionary word use, history
// entry).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/clipboard_paste.hpp"
#include "dictation/after_stop.hpp"
#include "managers/history/history_manager.hpp"
#include "runtime/error.hpp"

namespace parlavo::dictation {

// The text followed by one space, so the next dictation does not run into
// it; unchanged when `skip` is set, when it is empty, or when it already
// ends in white space.
std::string append_trailing_space(std::string_view text, bool skip);

// Whole-word, case-insensitive, non-overlapping occurrences of the trimmed
// word in the text.
std::uint32_t count_word_occurrences(std::string_view text, std::string_view word);

// The same count for many words in one text: the text is lowered once, so
// counting every term of a large dictionary stays a pass per term.
class WordOccurrences {
 public:
  explicit WordOccurrences(std::string_view text);
  std::uint32_t count(std::string_view word) const;

 private:
  std::string lowered_;
};

// Deletes the recording when it exists.
void discard_recording(const std::filesystem::path& recordings_dir, std::string_view file_name);

// The newest `limit` density samples, newest first.
Result<std::vector<float>> read_thinness_rates(const history::HistoryManager& history, std::size_t limit);

// Writes the density sample (keeping the 20 newest), the dictionary word use
// and the history entry; a failure of one step is logged and the next runs.
void record_dictation_outcome(const OutcomeRecord& record, history::HistoryManager& history);

// --- the paste on the main thread ---

inline constexpr std::string_view kStartMenuRefusal = "paste refused: the Start menu was in front";

enum class OverlayEnd { Hide, ShowClipboard };

// The desktop as the delivery job sees it.
class DeliveryPorts {
 public:
  virtual ~DeliveryPorts() = default;
  virtual std::uint64_t cancel_generation() const = 0;
  // Pastes the text as it stands (the trailing space already applied);
  // `inserted` runs once the text is in the target, `done` gets the outcome
  // once the paste has ended (the clipboard's guard time after that).
  virtual void paste(const std::string& text, bool press_enter, std::function<void()> inserted,
                     std::function<void(Status)> done) = 0;
  virtual Status write_clipboard(const std::string& text) = 0;
  // Why a key of the paste's keystroke could not be sent, when that is how
  // the paste failed (the text is then on the clipboard); nothing otherwise.
  virtual std::optional<delivery::PasteKeyFault> key_fault(const Error& error) const = 0;
  virtual bool paste_method_none() const = 0;
  virtual bool copy_to_clipboard() const = 0;  // clipboard_handling is copy_to_clipboard
  virtual void raise_notice(Notice notice) = 0;
  virtual void settle_overlay(OverlayEnd end) = 0;
  virtual void tray_idle() = 0;
  virtual void set_last_delivered_text(std::string text) = 0;
  virtual void start_field_watch(std::string learning_copy, std::string file_name) = 0;
};

enum class DeliveryEnd { Cancelled, Pasted, Refused, Failed };

// Main thread; `ended` gets the end once the paste has ended, the main loop
// serving other work meanwhile. `ports` outlive the delivery.
void deliver_on_main_thread(const DeliveryRequest& request, DeliveryPorts& ports,
                            std::function<void(DeliveryEnd)> ended = {});

// --- replay ---

// The newest entry with a transcription, if any.
Result<std::optional<history::HistoryEntry>> latest_history_entry(const history::HistoryManager& history);

// The text a replay pastes: the refined text unless it was reverted or is
// blank, else the transcription; none when nothing is to be pasted (logged).
std::optional<std::string> replay_text(const history::HistoryManager& history);

}  // namespace parlavo::dictation
