/*
 * Emits the one compiled copy of each JSON instance declared extern.
 */
#include "runtime/json.hpp"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
PARLAVO_JSON_INSTANCES(template, nlohmann::json)
PARLAVO_JSON_INSTANCES(template, nlohmann::ordered_json)
