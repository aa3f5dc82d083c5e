#pragma once
// The cards the recording manager hands over, as notice cards.

#include "managers/audio/notice.hpp"
#include "notices/notice.hpp"

namespace parlavo::notices {

// A fresh id from `ids`; an action whose id names no action is left off.
Notice card_of(const recording::Notice& raised, NoticeIds& ids = process_notice_ids());

}  // namespace parlavo::notices
