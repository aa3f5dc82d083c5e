#pragma once
// The JSON form of a card: the payload of "show-notice" and the answer of
// `current_notice`. Keys in field order; an absent undo or action is null.

#include "notices/notice.hpp"
#include "runtime/json.hpp"

namespace parlavo::notices {

void to_json(nlohmann::ordered_json& out, const Notice& notice);
std::string notice_json(const Notice& notice);

}  // namespace parlavo::notices
