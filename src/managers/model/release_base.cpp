/*
 * Builds the release base from the PARLAVO_RELEASE_ORIGIN macro, fixed at compile time.
 */
#include "managers/model/release_base.hpp"

namespace parlavo::model {

std::string default_release_base() { return std::string(PARLAVO_RELEASE_ORIGIN) + "/releases"; }

}  // namespace parlavo::model
