#pragma once
// The two records command mode keeps for the process: the text this system
// put into a field last, and the last edit (before, after) so that it can be
// taken back. Each has its own lock; where both are taken, the delivered
// text's comes first.

#include <mutex>
#include <optional>
#include <string>

#include "delivery/fields/field_write.hpp"

namespace parlavo::delivery::command_mode {

class CommandRecords {
 public:
  // A copy of the last delivered text; nothing while there is none.
  std::optional<std::string> last_delivered_text() const {
    std::lock_guard lock(delivered_mutex_);
    if (delivered_.empty()) return std::nullopt;
    return delivered_;
  }
  void set_last_delivered_text(std::string text) {
    std::lock_guard lock(delivered_mutex_);
    delivered_ = std::move(text);
  }
  // A dictation was delivered: its text is the own output now, and the last
  // edit can no longer be taken back.
  void dictation_delivered(std::string text) {
    std::scoped_lock lock(delivered_mutex_, edit_mutex_);
    delivered_ = std::move(text);
    edit_.reset();
  }

  std::optional<field_write::EditPair> last_edit() const {
    std::lock_guard lock(edit_mutex_);
    return edit_;
  }
  void set_last_edit(field_write::EditPair edit) {
    std::lock_guard lock(edit_mutex_);
    edit_ = std::move(edit);
  }
  // Empties the record if it still holds `edit`; a pair stored meanwhile by
  // another command stays.
  void clear_last_edit_if(const field_write::EditPair& edit) {
    std::lock_guard lock(edit_mutex_);
    if (edit_ == edit) edit_.reset();
  }

 private:
  mutable std::mutex delivered_mutex_;
  std::string delivered_;
  mutable std::mutex edit_mutex_;
  std::optional<field_write::EditPair> edit_;
};

}  // namespace parlavo::delivery::command_mode
