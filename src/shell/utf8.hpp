#pragma once

#include <string>
#include <string_view>

namespace parlavo::shell {

bool is_valid_utf8(std::string_view bytes);

// Decodes leniently: each invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace parlavo::shell
