#pragma once
// Field writes of command mode: reads what a command applies to (the
// selection, or the text this system delivered last) and writes the edited
// text back into the focused field. Own output must stand right before the
// caret; it is removed with Backspaces and the edit pasted in its place and
// read back. Every refusal or failure is one FieldWriteOutcome; the checks
// that refuse happen before any key is sent. Runs on a blocking-pool thread;
// the paste itself runs on the main thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "delivery/input_lock.hpp"
#include "delivery/paste.hpp"
#include "delivery/platform.hpp"
#include "runtime/error.hpp"

namespace parlavo::delivery::field_write {

// Most own text removed by keystrokes, in characters.
inline constexpr std::size_t kMaxRetypeChars = 300;

struct FieldWriteOutcome {
  enum class Kind { OwnTextGone, NotWritable, NoField, CaretElsewhere, TooLongForKeystrokes, DidNotStick };
  Kind kind = Kind::NotWritable;
  std::size_t chars = 0;  // TooLongForKeystrokes: the own text's characters

  bool operator==(const FieldWriteOutcome&) const = default;
};

// The outcome's name; "TooLongForKeystrokes { chars: N }" with its count.
std::string to_text(const FieldWriteOutcome& outcome);

// (before, after): the text that was replaced and the edit now in the field.
using EditPair = std::pair<std::string, std::string>;
using WriteResult = std::expected<EditPair, FieldWriteOutcome>;

// The focused element as the writes read it.
class EditableField {
 public:
  virtual ~EditableField() = default;
  // The text of the element's single selection; nothing when there is no
  // selection, more than one, or it is empty.
  virtual std::optional<std::string> selected_text() = 0;
  // The `count` characters before the caret; nothing when something is
  // selected or fewer characters stand there.
  virtual std::optional<std::string> text_before_caret(std::size_t count) = 0;
  // The element's whole text; nothing when it offers none.
  virtual std::optional<std::string> text() = 0;
  // Selects [start, end), in characters; false when the field refuses.
  virtual bool select(std::size_t start, std::size_t end) = 0;
};

class FocusedEditor {
 public:
  virtual ~FocusedEditor() = default;
  virtual std::unique_ptr<EditableField> focused_element() = 0;
};

// After the pause, how long and how often a write reads the field back
// until the written text shows before the caret.
inline constexpr Duration kReadBackLimit = std::chrono::milliseconds(1000);
inline constexpr Duration kReadBackPoll = std::chrono::milliseconds(20);

struct FieldWriteContext {
  std::shared_ptr<FocusedEditor> focus;
  std::shared_ptr<InputState> input;  // null: not registered
  std::shared_ptr<Timer> timer;
  // Hands a job to the main thread; false when it cannot be handed over.
  std::function<bool(std::function<void()>)> post_to_main;
  // The paste entry (on the main loop), without Enter or auto-submit; its
  // second argument gets the outcome once the paste has ended.
  std::function<void(const std::string&, std::function<void(Status)>)> paste;
  // Whether the user's paste method puts text into the field at all (not
  // `none`): a write through a paste that types nothing would report success
  // with the field emptied.
  std::function<bool()> paste_writes;
  // The keys the user holds (null: not known): the Backspaces wait until
  // they are up, as a held Ctrl would make each one delete a word.
  std::shared_ptr<HeldKeys> held_keys;
  Duration paste_report_timeout = std::chrono::seconds(5);
  Duration lock_timeout = std::chrono::milliseconds(500);
  Duration pause = std::chrono::milliseconds(300);
};

enum class ScopeKind { Selection, OwnOutput };

// What a command applies to: the selected text, the text delivered last, or
// nothing.
struct CommandScope {
  enum class Kind { Selection, OwnOutput, Nothing };
  Kind kind = Kind::Nothing;
  std::string text;

  bool operator==(const CommandScope&) const = default;
};

// A selection with more than white space wins; else the last delivered text
// when it has more than white space. Whether that text still stands before
// the caret is the write's check.
CommandScope read_scope(const FieldWriteContext& context, const std::optional<std::string>& last_delivered);

// The paste through the main thread; waits for its report.
std::expected<void, FieldWriteOutcome> paste_edit(const FieldWriteContext& context, const std::string& text);

// Removes `own` (which must stand right before the caret) with Backspaces
// and pastes `replacement` in its place, read back.
WriteResult retype_own_text(const FieldWriteContext& context, const std::string& own, const std::string& replacement);

WriteResult write(const FieldWriteContext& context, ScopeKind scope, const std::string& scope_text,
                  const std::string& edit);

// Takes an edit back in the field: (before, after) of the edit; the result
// pairs are (after, before). When the edit does not stand right before the
// caret (or is too long for Backspaces), it is looked for in the whole field,
// must occur exactly once, is selected and the replaced text pasted over it.
WriteResult take_back(const FieldWriteContext& context, const EditPair& edit);

// Whether `needle` occurs again in `haystack` after the start of the match
// at byte `found` (one character further on).
bool found_again(std::string_view haystack, std::size_t found, std::string_view needle);

// Joins the writes to the paste entry, so an edit is delivered the way a
// dictation is: `paste` calls it (on the main loop) without Enter or
// auto-submit, `paste_writes` reads the user's paste method.
void join_paste_entry(FieldWriteContext& context, std::shared_ptr<PasteContext> paste);

}  // namespace parlavo::delivery::field_write
