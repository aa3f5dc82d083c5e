/*
 * Copies a recording notice into a notice card, taking a new id and translating level, undo and
 * action one by one.
 */
#include "notices/recording_cards.hpp"

namespace parlavo::notices {

Notice card_of(const recording::Notice& raised, NoticeIds& ids) {
  // Any level other than Warning becomes Info.
  const auto level = raised.level == recording::NoticeLevel::Warning ? NoticeLevel::Warning : NoticeLevel::Info;
  auto card = Notice::make(level, raised.title_key, raised.body_key, raised.values, ids);
  if (raised.undo) card.undo = InputLevelUndo{raised.undo->device, raised.undo->percent};
  if (raised.action) {
    if (const auto id = action_from_name(raised.action->id)) card.action = NoticeAction{*id, raised.action->label_key};
  }
  return card;
}

}  // namespace parlavo::notices
