/*
 * Restores the text from before the last command edit, using the pair that run stored in
 * CommandRecords. undo copies the pair, lets take_back work on the field, drops the record if the
 * field may have changed, and then raises a card or makes the restored text our own last output.
 */
#include <exception>

#include "delivery/command/command_mode.hpp"
#include "delivery/command/log_targets.hpp"
#include "runtime/log.hpp"

namespace parlavo::delivery::command_mode {
namespace {

using WriteKind = field_write::FieldWriteOutcome::Kind;

// Outcomes after which the field may have changed: the record is used up.
bool touched_the_field(const field_write::WriteResult& result) {
  if (result) return true;
  const auto kind = result.error().kind;
  // NotWritable also stands for a take_back that threw, after which the field's state is unknown.
  // Other failures keep the record, so undo can be tried again.
  return kind == WriteKind::NotWritable || kind == WriteKind::DidNotStick;
}

void declined(const CommandModeContext& context, const CommandOutcome& outcome) {
  actions_log()->info("Command mode undo declined: {}", to_text(outcome));
  if (context.raise_notice) context.raise_notice(outcome_notice(outcome, "notice.commandUndoFailedTitle"));
}

}  // namespace

void undo(const CommandModeContext& context) {
  const auto edit = context.records->last_edit();
  if (!edit) {
    declined(context, CommandOutcome::refused(RefusalKind::NothingToEdit));
    return;
  }
  field_write::WriteResult result = std::unexpected(field_write::FieldWriteOutcome{WriteKind::NotWritable});
  try {
    result = field_write::take_back(context.field, *edit);
  } catch (const std::exception&) {
  }
  // Done before the result is examined, so it covers success and failure alike.
  if (touched_the_field(result)) context.records->clear_last_edit_if(*edit);
  if (!result) {
    declined(context, CommandOutcome::not_written(result.error(), false));
    return;
  }
  context.records->set_last_delivered_text(edit->first);
  actions_log()->info("Command mode: last edit taken back");
}

}  // namespace parlavo::delivery::command_mode
