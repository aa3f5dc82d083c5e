/*
 * Replaces text in the focused field and counts a paste as written once the new text is read back
 * before the caret. A write to own output goes through retype_own_text, which sends Backspaces
 * under the shared input lock and then pastes; a selection is pasted over directly. take_back runs
 * the same retyping with the pair swapped and falls back to searching the whole field. Pastes are
 * posted to the main thread and waited for here, so calling these writes on that thread would
 * block the very job they wait for.
 */
#include "delivery/fields/field_write.hpp"

#include <future>

#include "delivery/keys_up.hpp"
#include "platform/api/accessible_fields.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery::field_write {

namespace {

using Kind = FieldWriteOutcome::Kind;

auto logger() { return log::get(platform::kFieldWriteLogTarget); }

// Yields the error side alone, so functions returning WriteResult and functions returning an
// expected void can both return it directly.
std::unexpected<FieldWriteOutcome> outcome(Kind kind, std::size_t chars = 0) {
  return std::unexpected(FieldWriteOutcome{kind, chars});
}

// The checks that refuse before anything is typed; nothing when the own
// text stands right before the caret of the focused element.
std::optional<FieldWriteOutcome> decline_before_typing(const FieldWriteContext& context, const std::string& own,
                                                       std::size_t& read_chars) {
  // A context without a focus reader ends the same way as a desktop without a focused element.
  auto element = context.focus ? context.focus->focused_element() : nullptr;
  if (!element) return FieldWriteOutcome{Kind::NoField};
  // Counted in characters because one Backspace is sent for each: "é" is two bytes but counts as
  // one.
  const std::size_t n = text::char_count(own);
  // A failed read becomes an empty string, which differs from any non-empty own text and so ends
  // as CaretElsewhere.
  const std::string before = element->text_before_caret(n).value_or(std::string{});
  read_chars = text::char_count(before);
  // Needs its own check: with empty own text the text before the caret can be empty too, and the
  // comparison below would pass. It comes after the read so that read_chars is filled for the
  // caller's log line.
  if (own.empty()) return FieldWriteOutcome{Kind::OwnTextGone};
  // The limit itself is allowed: 300 characters go on, 301 are refused with chars = 301.
  if (n > kMaxRetypeChars) return FieldWriteOutcome{Kind::TooLongForKeystrokes, n};
  if (before != own) return FieldWriteOutcome{Kind::CaretElsewhere};
  return std::nullopt;
}

// The field takes the paste in its own time, and its caret reaches the
// accessibility bus later still on a busy desktop: after the pause the text
// is read back until it shows, for a bounded time, before the write counts
// as not stuck.
std::expected<void, FieldWriteOutcome> read_back(const FieldWriteContext& context, const std::string& expected) {
  // Callers have already found a focused element through context.focus, so it is used here without
  // a null check.
  const auto deadline = context.timer->now() + kReadBackLimit;
  std::optional<std::string> before;
  bool found = false;
  while (true) {
    // Fetched anew in each round, so the check follows the focus instead of holding on to an
    // element from before the paste.
    auto element = context.focus->focused_element();
    found = element != nullptr;
    before = element ? element->text_before_caret(text::char_count(expected)) : std::nullopt;
    if (before && *before == expected) return {};
    // Tested after the read, so the field is read at least once, and once more after a sleep that
    // passes the deadline.
    if (context.timer->now() >= deadline) break;
    context.timer->sleep_for(kReadBackPoll);
  }
  if (!before) {
    logger()->debug("Field write: {}", found ? "the focused element gave no text before its caret (a selection, "
                                               "a caret too near the start, or a failed read)"
                                             : "no focused element was found");
  }
  logger()->warn("Field write: {} chars sit before the caret, expected the {} we pasted",
                 before ? text::char_count(*before) : 0, text::char_count(expected));
  return outcome(Kind::DidNotStick);
}

bool has_words(const std::optional<std::string>& text) { return text && !text::trim(*text).empty(); }

// Byte offset to character offset in valid UTF-8.
std::size_t chars_before(std::string_view text, std::size_t bytes) { return text::char_count(text.substr(0, bytes)); }

// The length in bytes of the UTF-8 character that starts at `at`.
std::size_t char_bytes(std::string_view text, std::size_t at) {
  // Steps over continuation bytes, whose top two bits are 10: for "é" (C3 A9) the end moves from 1
  // to 2. `at` must lie inside the text.
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end - at;
}

// Looks for the edit anywhere in the field; it must be there exactly once.
// Selects it, pastes the replaced text over it and reads the result back.
WriteResult take_back_found(const FieldWriteContext& context, const EditPair& edit, FieldWriteOutcome retyped) {
  const auto& [before, after] = edit;
  // An unusable search returns the outcome of the failed retyping, so the caller learns why the
  // first way was refused; the search's own reason goes to the log.
  const auto declined = [&](std::string_view reason) {
    logger()->info("Field write declined before touching anything: {}, and {} ({} chars expected to be ours)",
                   to_text(retyped), reason, text::char_count(after));
    return std::unexpected(retyped);
  };
  auto element = context.focus ? context.focus->focused_element() : nullptr;
  if (!element) return outcome(Kind::NoField);
  const auto whole = element->text();
  if (!whole) return declined("the field offers no text to search");
  const auto found = whole->find(after);
  // Searching for an empty string succeeds at offset 0, so emptiness is tested apart from npos.
  if (after.empty() || found == std::string::npos) return declined("the text is not in the field");
  if (found_again(*whole, found, after)) return declined("the text is in the field more than once");
  // find works in bytes and select in characters: in "né x" the "x" is at byte 4 but at character
  // 3.
  const std::size_t start = chars_before(*whole, found);
  if (!element->select(start, start + text::char_count(after))) return declined("the field would not select the text");
  // An accepted select does not prove what is now selected. Reading it back keeps the paste from
  // replacing other text.
  if (element->selected_text() != after) return declined("the field would not select the text");
  if (context.paste_writes && !context.paste_writes()) return outcome(Kind::NotWritable);
  if (auto pasted = paste_edit(context, before); !pasted) return std::unexpected(pasted.error());
  context.timer->sleep_for(context.pause);
  if (auto stuck = read_back(context, before); !stuck) return std::unexpected(stuck.error());
  logger()->info("Edit taken back and verified: {} chars became {} (found elsewhere in the field, once, through a "
                 "paste)",
                 text::char_count(after), text::char_count(before));
  // The pair comes back swapped, so it describes this write and can itself be handed to take_back.
  return EditPair{after, before};
}

}  // namespace

// Moves on by one character, not by the needle's length, so overlapping matches count: "aa" in
// "aaa" with found = 0 is searched again from byte 1 and found there. A `found` of npos gives
// false.
bool found_again(std::string_view haystack, std::size_t found, std::string_view needle) {
  if (found >= haystack.size()) return false;
  return haystack.find(needle, found + char_bytes(haystack, found)) != std::string_view::npos;
}

CommandScope read_scope(const FieldWriteContext& context, const std::optional<std::string>& last_delivered) {
  auto element = context.focus ? context.focus->focused_element() : nullptr;
  // Without a focused element the last delivered text is no scope either, as there is no field to
  // write the edit to.
  if (!element) return {};
  if (auto selected = element->selected_text(); has_words(selected)) {
    // The selection is handed on untrimmed, because write later compares it exactly with what is
    // selected then.
    return {CommandScope::Kind::Selection, std::move(*selected)};
  }
  if (has_words(last_delivered)) return {CommandScope::Kind::OwnOutput, *last_delivered};
  return {};
}

WriteResult take_back(const FieldWriteContext& context, const EditPair& edit) {
  const auto& [before, after] = edit;
  // The arguments are swapped on purpose: `after` is what stands in the field now and `before` is
  // what should return.
  auto retyped = retype_own_text(context, after, before);
  if (retyped) return retyped;
  const auto kind = retyped.error().kind;
  // These two kinds come from decline_before_typing, which runs ahead of the first Backspace, so
  // the field is still unchanged when the search starts. Other outcomes are final, since keys or a
  // paste may already have been sent.
  if (kind != Kind::CaretElsewhere && kind != Kind::TooLongForKeystrokes) return retyped;
  return take_back_found(context, edit, retyped.error());
}

void join_paste_entry(FieldWriteContext& context, std::shared_ptr<PasteContext> paste) {
  context.paste = [paste](const std::string& text, std::function<void(Status)> done) {
    delivery::paste(*paste, text, false, false, std::move(done));
  };
  // Asks for the settings at each call, so a changed paste method counts from the next write on;
  // the held keys below are taken once, at the join.
  context.paste_writes = [paste] { return paste->settings().paste_method != settings::PasteMethod::None; };
  context.held_keys = paste->clipboard_paste.held_keys;
}

std::string to_text(const FieldWriteOutcome& o) {
  switch (o.kind) {
    case Kind::OwnTextGone:
      return "OwnTextGone";
    case Kind::NotWritable:
      return "NotWritable";
    case Kind::NoField:
      return "NoField";
    case Kind::CaretElsewhere:
      return "CaretElsewhere";
    case Kind::TooLongForKeystrokes:
      return "TooLongForKeystrokes { chars: " + std::to_string(o.chars) + " }";
    case Kind::DidNotStick:
      return "DidNotStick";
  }
  // Reached only by a value outside the enum, as each named kind returns above.
  return "NotWritable";
}

std::expected<void, FieldWriteOutcome> paste_edit(const FieldWriteContext& context, const std::string& text) {
  // Shared between this function and the posted job: a paste that reports after the timeout must
  // still find a live promise. The job copies the paste entry and the text for the same reason.
  auto report = std::make_shared<std::promise<Status>>();
  auto result = report->get_future();
  // This thread waits for the paste's report; the main loop does not.
  const bool handed = context.post_to_main && context.post_to_main([paste = context.paste, text, report] {
    // Reports at once, so a missing paste entry does not cost the waiting thread the whole
    // timeout.
    if (!paste) return report->set_value(fail("no paste entry"));
    paste(text, [report](Status pasted) { report->set_value(std::move(pasted)); });
  });
  if (!handed) return outcome(Kind::NotWritable);
  if (result.wait_for(context.paste_report_timeout) != std::future_status::ready) {
    logger()->warn("Field write: the paste did not report back within 5s");
    return outcome(Kind::NotWritable);
  }
  if (auto pasted = result.get(); !pasted) {
    logger()->warn("Field write: the paste failed: {}", pasted.error().message);
    return outcome(Kind::NotWritable);
  }
  return {};
}

WriteResult retype_own_text(const FieldWriteContext& context, const std::string& own, const std::string& replacement) {
  const std::size_t n = text::char_count(own);
  std::size_t read_chars = 0;
  if (auto declined = decline_before_typing(context, own, read_chars)) {
    logger()->info("Field write declined before touching anything: {} ({} chars before the caret, {} of them "
                   "expected to be ours)",
                   to_text(*declined), read_chars, n);
    return std::unexpected(*declined);
  }
  // Asked before the Backspaces, because a paste that types nothing would leave the own text
  // deleted with no replacement. An unset paste_writes counts as able to write.
  if (!context.input || (context.paste_writes && !context.paste_writes())) return outcome(Kind::NotWritable);
  // Waits before taking the lock, so other users of the simulator are not held up by keys the user
  // still presses.
  if (const auto up = wait_for_keys_up_here(*context.timer, context.held_keys.get()); up.waited >= Millis(1)) {
    logger()->info("Field write waited {:.1f}ms for the held keys to come up{}",
                   std::chrono::duration<double, std::milli>(up.waited).count(), keys_up_note(up));
  }
  auto locked = lock_input(*context.input, "field write backspace", context.lock_timeout);
  auto* acquired = std::get_if<InputAcquired>(&locked);
  if (!acquired) return outcome(Kind::NotWritable);
  // The wait for the lock may have let the user move on: check again right
  // before the Backspaces, so they never land in another field.
  if (auto declined = decline_before_typing(context, own, read_chars)) {
    logger()->info("Field write declined before touching anything: {} ({} chars before the caret, {} of them "
                   "expected to be ours)",
                   to_text(*declined), read_chars, n);
    return std::unexpected(*declined);
  }
  for (std::size_t i = 0; i < n; ++i) {
    // On this early return the guard's destructor frees the lock.
    if (!acquired->guard.simulator().key(NamedKey::Backspace, Direction::Click)) return outcome(Kind::NotWritable);
  }
  // The paste needs the simulator for its own keystroke. Keeping the lock would make it wait for
  // this thread while this thread waits for its report.
  acquired->guard.release();
  // Gives the field time to handle the Backspaces before the paste arrives.
  context.timer->sleep_for(context.pause);
  // An empty replacement is a plain deletion, with nothing to paste or read back.
  if (!replacement.empty()) {
    if (auto pasted = paste_edit(context, replacement); !pasted) return std::unexpected(pasted.error());
    context.timer->sleep_for(context.pause);
    if (auto stuck = read_back(context, replacement); !stuck) return std::unexpected(stuck.error());
  }
  logger()->info("Own text retyped and verified: {} chars became {} ({} backspaces)", n,
                 text::char_count(replacement), n);
  return EditPair{own, replacement};
}

WriteResult write(const FieldWriteContext& context, ScopeKind scope, const std::string& scope_text,
                  const std::string& edit) {
  if (scope == ScopeKind::OwnOutput) return retype_own_text(context, scope_text, edit);
  auto element = context.focus ? context.focus->focused_element() : nullptr;
  if (!element) return outcome(Kind::NoField);
  const auto selected = element->selected_text();
  // The paste replaces whatever is selected at that moment, so the selection must still equal the
  // text the command worked on.
  if (!selected || *selected != scope_text) {
    logger()->info("Field write: the selection changed while the command was running");
    return outcome(Kind::OwnTextGone);
  }
  if (context.paste_writes && !context.paste_writes()) return outcome(Kind::NotWritable);
  if (auto pasted = paste_edit(context, edit); !pasted) return std::unexpected(pasted.error());
  // The paste may not have replaced the selection: read the field back.
  context.timer->sleep_for(context.pause);
  if (auto stuck = read_back(context, edit); !stuck) return std::unexpected(stuck.error());
  logger()->info("Selection replaced: {} chars became {}", text::char_count(scope_text), text::char_count(edit));
  return EditPair{scope_text, edit};
}

}  // namespace parlavo::delivery::field_write
