#pragma once
// Command mode: the user speaks an instruction, and the text it applies to
// (the selection, or the text this system delivered last) is edited by the
// service's command-editing call and written back into the focused field.
// Every run that does not write the field ends with a card that says why;
// an edit the field would not take goes to the clipboard.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/command/command_records.hpp"
#include "delivery/fields/field_write.hpp"
#include "delivery/platform.hpp"
#include "managers/audio/notice.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::delivery::command_mode {

// Longest scope sent to the service, and the shortest term left out, in
// characters.
inline constexpr std::size_t kMaxScopeChars = 6000;
inline constexpr std::size_t kMaxTermChars = 80;

// The kinds of failure of the refine client's calls.
enum class RefineError {
  NotSignedIn,
  Unauthorized,
  RateLimited,
  Rejected,
  Unreachable,
  ServiceFailed,
  TimedOut,
  Empty,
  NotAnEdit,
  UnusableAnswer,
  Unsupported
};
std::string_view to_text(RefineError error);

struct CommandRequest {
  std::string text;         // the scope as read
  std::string instruction;  // trimmed
  std::vector<std::string> terms;
};

struct CommandAnswer {
  std::string text;
  std::string refined_by;
};

// The refine client's command-editing call ("/v1/command"); it renews a
// refused token once itself.
class CommandEditor {
 public:
  virtual ~CommandEditor() = default;
  virtual std::expected<CommandAnswer, RefineError> command(const CommandRequest& request) = 0;
};

enum class RefusalKind { NoAnswer, Unchanged, NotPlainText, NothingToEdit };

// Why a run (or an undo) ended without writing the field.
struct CommandOutcome {
  enum class Kind {
    NoInstruction,
    ProviderOff,
    SignInRequired,
    NotAnEdit,
    ProviderFailed,
    Refused,
    NotWritten,
    NotWrittenButCopied
  };
  Kind kind = Kind::Refused;
  RefineError error = RefineError::ServiceFailed;      // ProviderFailed
  RefusalKind refusal = RefusalKind::NothingToEdit;     // Refused
  field_write::FieldWriteOutcome write{};               // NotWritten, NotWrittenButCopied

  static CommandOutcome of(Kind kind) { return {kind}; }
  static CommandOutcome provider_failed(RefineError e) { return {Kind::ProviderFailed, e}; }
  static CommandOutcome refused(RefusalKind r) { return {Kind::Refused, {}, r}; }
  static CommandOutcome not_written(field_write::FieldWriteOutcome w, bool copied) {
    return {copied ? Kind::NotWrittenButCopied : Kind::NotWritten, {}, {}, w};
  }
  bool operator==(const CommandOutcome&) const = default;
};

// The outcome's name with its carried value in parentheses.
std::string to_text(const CommandOutcome& outcome);

// The card of an outcome under `title_key` (the sign-in card for
// SignInRequired).
recording::Notice outcome_notice(const CommandOutcome& outcome, const std::string& title_key);
recording::Notice sign_in_required_notice();

// The texts of fewer than 81 characters, in order.
std::vector<std::string> keep_short_texts(std::vector<std::string> texts);

// The service's answer without a code fence around it (with its info line)
// or three double quotes on each side, trimmed.
std::string clean_answer(std::string_view answer);

// The recognised instruction, from the recording that the command-mode
// start began.
struct Instruction {
  enum class Kind {
    Cancelled,  // no recording, a cancelled or empty one: the run ends silently
    Failed,     // recognition failed
    Heard
  };
  Kind kind = Kind::Heard;
  std::string text;   // Heard: as recognised (may be blank)
  std::string error;  // Failed
};

struct CommandModeContext {
  std::shared_ptr<CommandRecords> records;
  field_write::FieldWriteContext field;
  std::shared_ptr<CommandEditor> editor;
  std::function<settings::AppSettings()> settings;
  // The terms of a request from the dictionary's words, within its budget;
  // null: the words as they are.
  std::function<std::vector<std::string>(const std::vector<std::string>&)> term_list;
  std::shared_ptr<ClipboardPort> clipboard;
  recording::NoticeSink raise_notice;
  // Resets the overlay and the tray from their command-mode look.
  std::function<void()> end_overlay;
};

// One run, after the hotkey's release: `recognise` stops the recording and
// recognises the instruction. Blocks; run it on a blocking-pool thread.
void run(const CommandModeContext& context, const std::function<Instruction()>& recognise);

// Takes the last edit back (the undo hotkey). Blocks; run it on a
// blocking-pool thread.
void undo(const CommandModeContext& context);

}  // namespace parlavo::delivery::command_mode
