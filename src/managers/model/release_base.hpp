#pragma once

#include <string>

namespace parlavo::model {

// The release base the program was built with: the maker's service origin
// followed by "/releases".
std::string default_release_base();

}  // namespace parlavo::model
