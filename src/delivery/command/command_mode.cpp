/*
 * Turns a recognised instruction into an edit of text in the focused field and reports how that
 * went. run gets the instruction from its caller, passes it to edit_field, resets the overlay and
 * then logs the success or raises a card. edit_field gives back the before and after pair on
 * success and a CommandOutcome otherwise, which outcome_notice words for the user and to_text for
 * the log. A successful write updates both records in CommandRecords, from which later commands
 * and undo start.
 */
#include "delivery/command/command_mode.hpp"

#include <fmt/format.h>

#include <exception>

#include "delivery/command/log_targets.hpp"
#include "pipeline/custom_words.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery::command_mode {
namespace {

using Kind = CommandOutcome::Kind;
using WriteKind = field_write::FieldWriteOutcome::Kind;
using field_write::CommandScope;

constexpr std::string_view kFence = "```";
constexpr std::string_view kTripleQuote = R"(""")";

const auto& command_log() {
  static const auto l = log::get("parlavo_app_lib::command_mode");
  return l;
}

long long ms_since(const Timer& timer, Instant since) {
  return std::chrono::duration_cast<Millis>(timer.now() - since).count();
}

const char* refusal_name(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::NoAnswer:
      return "NoAnswer";
    case RefusalKind::Unchanged:
      return "Unchanged";
    case RefusalKind::NotPlainText:
      return "NotPlainText";
    case RefusalKind::NothingToEdit:
      return "NothingToEdit";
  }
  return "";
}

recording::Notice warning(const std::string& title, std::string body) {
  return {recording::NoticeLevel::Warning, title, std::move(body), {}, {}, {}};
}

// Picks the card text for NotWritten, the kind an undo can end in too. NotWrittenButCopied has its
// own texts in outcome_notice.
std::string write_body(WriteKind kind) {
  switch (kind) {
    case WriteKind::OwnTextGone:
      return "notice.commandTextMoved";
    case WriteKind::NotWritable:
    case WriteKind::NoField:
      return "notice.commandFieldNotWritable";
    case WriteKind::CaretElsewhere:
      return "notice.commandCaretElsewhere";
    case WriteKind::TooLongForKeystrokes:
      return "notice.commandTooLong";
    case WriteKind::DidNotStick:
      return "notice.commandDidNotStick";
  }
  return "notice.commandFieldNotWritable";
}

// Only NotSignedIn and NotAnEdit get a kind of their own. Empty and UnusableAnswer share the
// refusal edit_field gives when clean_answer leaves nothing. The rest keep the error, so
// RateLimited is logged as ProviderFailed(RateLimited).
CommandOutcome from_refine_error(RefineError error) {
  switch (error) {
    case RefineError::NotSignedIn:
      return CommandOutcome::of(Kind::SignInRequired);
    case RefineError::NotAnEdit:
      return CommandOutcome::of(Kind::NotAnEdit);
    case RefineError::Empty:
    case RefineError::UnusableAnswer:
      return CommandOutcome::refused(RefusalKind::NoAnswer);
    default:
      return CommandOutcome::provider_failed(error);
  }
}

// Steps 3 to 7 of a run: the edit written, or the reason it was not.
std::expected<field_write::EditPair, CommandOutcome> edit_field(const CommandModeContext& context,
                                                                const std::string& instruction) {
  // The timer, records, editor and settings callback are used without a check and must be set;
  // term_list and clipboard may be null.
  auto& timer = *context.field.timer;
  const auto trimmed = std::string(text::trim(instruction));
  if (trimmed.empty()) return std::unexpected(CommandOutcome::of(Kind::NoInstruction));

  const auto scope_start = timer.now();
  CommandScope scope;
  try {
    scope = field_write::read_scope(context.field, context.records->last_delivered_text());
  } catch (const std::exception&) {
    // A read that throws leaves a default scope, so the checks below end the run with
    // NothingToEdit instead of letting the exception out of run.
    scope = {};
  }
  if (scope.kind == CommandScope::Kind::Nothing) return std::unexpected(CommandOutcome::refused(RefusalKind::NothingToEdit));
  command_log()->debug("Command mode: scope read in {}ms", ms_since(timer, scope_start));
  // The limit applies to the untrimmed scope: 6000 characters pass, 6001 are refused before the
  // service is called.
  if (text::trim(scope.text).empty() || text::char_count(scope.text) > kMaxScopeChars) {
    return std::unexpected(CommandOutcome::refused(RefusalKind::NothingToEdit));
  }

  const auto s = context.settings();
  // Checked after the scope, so a run with nothing to edit reports that even while post-processing
  // is off.
  if (!s.post_process_enabled) return std::unexpected(CommandOutcome::of(Kind::ProviderOff));
  auto words = pipeline::collect_custom_words(s);
  if (context.term_list) words = context.term_list(words);
  CommandRequest request{scope.text, trimmed, keep_short_texts(std::move(words))};
  // From here on a scope that is not a selection counts as our own output, both in the log line
  // and in the write.
  const bool selection = scope.kind == CommandScope::Kind::Selection;
  command_log()->info("Command mode: {} chars of instruction against {} chars of {}", text::char_count(trimmed),
                      text::char_count(scope.text), selection ? "selected text" : "our own last output");

  std::string edit;
  // Asks at most twice. Only an unchanged text leads to the second request, which is the same as
  // the first; an error, an empty answer or a fence ends the run on either attempt.
  for (int attempt = 1;; ++attempt) {
    auto answer = context.editor->command(request);
    if (!answer) return std::unexpected(from_refine_error(answer.error()));
    edit = clean_answer(answer->text);
    if (edit.empty()) return std::unexpected(CommandOutcome::refused(RefusalKind::NoAnswer));
    // clean_answer has already removed a complete outer fence, so one found here is unclosed,
    // without a line break, or inside the text. It must not reach the user's field.
    if (edit.find(kFence) != std::string::npos) return std::unexpected(CommandOutcome::refused(RefusalKind::NotPlainText));
    // The edit is already trimmed, so the scope is trimmed for the comparison too. For the scope
    // "Hello " the answer "Hello" counts as unchanged.
    if (edit != text::trim(scope.text)) break;
    if (attempt == 2) return std::unexpected(CommandOutcome::refused(RefusalKind::Unchanged));
    command_log()->info("Command mode: the model handed the text back unchanged, asking again");
  }

  // Preset so that a write that throws is handled like a NotWritable result and the edit still
  // goes on to the clipboard.
  field_write::WriteResult written = std::unexpected(field_write::FieldWriteOutcome{WriteKind::NotWritable});
  try {
    written = field_write::write(context.field, selection ? field_write::ScopeKind::Selection
                                                          : field_write::ScopeKind::OwnOutput,
                                 scope.text, edit);
  } catch (const std::exception&) {
  }
  if (written) {
    // The edit becomes our own last output, and the pair is what undo takes back. Without the
    // first update the next read_scope would be given an outdated text.
    context.records->set_last_delivered_text(edit);
    context.records->set_last_edit(*written);
    return *written;
  }
  // The edit is not lost: it waits on the clipboard.
  if (auto copied = context.clipboard ? context.clipboard->write_text(edit) : fail("no clipboard"); !copied) {
    command_log()->warn("Command mode: could not put the edit on the clipboard: {}", copied.error().message);
    // False selects NotWritten, so the card does not promise a copy. A missing clipboard port ends
    // here as well.
    return std::unexpected(CommandOutcome::not_written(written.error(), false));
  }
  return std::unexpected(CommandOutcome::not_written(written.error(), true));
}

// The callback is optional, and calling an empty std::function would throw.
void end_overlay(const CommandModeContext& context) {
  if (context.end_overlay) context.end_overlay();
}

void raise(const CommandModeContext& context, recording::Notice notice) {
  if (context.raise_notice) context.raise_notice(std::move(notice));
}

}  // namespace

std::string_view to_text(RefineError error) {
  switch (error) {
    case RefineError::NotSignedIn:
      return "NotSignedIn";
    case RefineError::Unauthorized:
      return "Unauthorized";
    case RefineError::RateLimited:
      return "RateLimited";
    case RefineError::Rejected:
      return "Rejected";
    case RefineError::Unreachable:
      return "Unreachable";
    case RefineError::ServiceFailed:
      return "ServiceFailed";
    case RefineError::TimedOut:
      return "TimedOut";
    case RefineError::Empty:
      return "Empty";
    case RefineError::NotAnEdit:
      return "NotAnEdit";
    case RefineError::UnusableAnswer:
      return "UnusableAnswer";
    case RefineError::Unsupported:
      return "Unsupported";
  }
  return "";
}

std::string to_text(const CommandOutcome& o) {
  switch (o.kind) {
    case Kind::NoInstruction:
      return "NoInstruction";
    case Kind::ProviderOff:
      return "ProviderOff";
    case Kind::SignInRequired:
      return "SignInRequired";
    case Kind::NotAnEdit:
      return "NotAnEdit";
    case Kind::ProviderFailed:
      return fmt::format("ProviderFailed({})", to_text(o.error));
    case Kind::Refused:
      return fmt::format("Refused({})", refusal_name(o.refusal));
    case Kind::NotWritten:
      return fmt::format("NotWritten({})", field_write::to_text(o.write));
    case Kind::NotWrittenButCopied:
      return fmt::format("NotWrittenButCopied({})", field_write::to_text(o.write));
  }
  return "";
}

recording::Notice sign_in_required_notice() {
  auto card = warning("notice.signInRequiredTitle", "notice.signInRequired");
  card.action = recording::NoticeAction{"open_account", "notice.signIn"};
  return card;
}

// The given title is ignored for SignInRequired and NotWrittenButCopied, whose cards bring their
// own.
recording::Notice outcome_notice(const CommandOutcome& o, const std::string& title) {
  switch (o.kind) {
    case Kind::NoInstruction:
      return warning(title, "notice.commandNoInstruction");
    case Kind::ProviderOff:
      return warning(title, "notice.commandProviderOff");
    case Kind::SignInRequired:
      return sign_in_required_notice();
    case Kind::NotAnEdit:
      return warning(title, "notice.commandNotAnEdit");
    case Kind::ProviderFailed:
      return warning(title, "notice.commandProviderFailed");
    case Kind::Refused:
      switch (o.refusal) {
        case RefusalKind::NothingToEdit:
          return warning(title, "notice.commandNothingToEdit");
        case RefusalKind::Unchanged:
          return warning(title, "notice.commandUnchanged");
        // These two share a card because the user sees no difference between them; the log still
        // tells them apart through to_text.
        case RefusalKind::NoAnswer:
        case RefusalKind::NotPlainText:
          return warning(title, "notice.commandBadAnswer");
      }
      break;
    case Kind::NotWritten:
      return warning(title, write_body(o.write.kind));
    case Kind::NotWrittenButCopied: {
      auto card = warning("notice.commandCopiedTitle", o.write.kind == WriteKind::DidNotStick
                                                          ? "notice.commandDidNotStickCopied"
                                                          : "notice.commandNotWrittenCopied");
      // Lowered from a warning because the edit survives on the clipboard.
      card.level = recording::NoticeLevel::Info;
      return card;
    }
  }
  return warning(title, "notice.commandBadAnswer");
}

std::vector<std::string> keep_short_texts(std::vector<std::string> texts) {
  std::erase_if(texts, [](const std::string& t) { return text::char_count(t) > kMaxTermChars; });
  return texts;
}

// Unwraps one fence first and then one pair of triple quotes, so quotes inside a fence go too,
// while a fence inside quotes stays and edit_field refuses it. The views point into the caller's
// text until the copy at the end.
std::string clean_answer(std::string_view answer) {
  std::string_view cleaned = text::trim(answer);
  if (cleaned.starts_with(kFence)) {
    // Dropping everything up to the first line break removes the info line: "```text\nHello\n```"
    // becomes "Hello". Without a line break or a closing fence the answer stays as it is.
    if (const auto line_break = cleaned.find('\n', kFence.size()); line_break != std::string_view::npos) {
      const auto body = text::trim_end(cleaned.substr(line_break + 1));
      if (body.ends_with(kFence)) cleaned = text::trim(body.substr(0, body.size() - kFence.size()));
    }
  }
  // At least six bytes are needed for two separate delimiters. Five quotes would both start and
  // end with the delimiter, and 5 - 6 would wrap around in the length below.
  if (cleaned.size() > 5 && cleaned.starts_with(kTripleQuote) && cleaned.ends_with(kTripleQuote)) {
    cleaned = text::trim(cleaned.substr(kTripleQuote.size(), cleaned.size() - 2 * kTripleQuote.size()));
  }
  return std::string(cleaned);
}

void run(const CommandModeContext& context, const std::function<Instruction()>& recognise) {
  const auto instruction = recognise();
  // The overlay is reset on every return path of run, this silent one included; a new early return
  // has to do the same.
  if (instruction.kind == Instruction::Kind::Cancelled) {
    end_overlay(context);
    return;
  }
  if (instruction.kind == Instruction::Kind::Failed) {
    actions_log()->error("Command mode: transcription failed: {}", instruction.error);
    end_overlay(context);
    raise(context, warning("notice.commandFailedTitle", "notice.commandHeardNothing"));
    return;
  }
  auto& timer = *context.field.timer;
  // Taken after recognise returns, so the logged time covers the scope, the service and the write,
  // but not the recognition.
  const auto recognised = timer.now();
  const auto edited = edit_field(context, instruction.text);
  actions_log()->debug("Command mode: run finished after {}ms", ms_since(timer, recognised));
  end_overlay(context);
  if (!edited) {
    actions_log()->warn("Command mode declined: {}", to_text(edited.error()));
    raise(context, outcome_notice(edited.error(), "notice.commandFailedTitle"));
    return;
  }
  actions_log()->info("Command mode: field rewritten, {} chars before, {} after", text::char_count(edited->first),
                      text::char_count(edited->second));
}

}  // namespace parlavo::delivery::command_mode
