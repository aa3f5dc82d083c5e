#pragma once
// Reading an enumeration from a stored JSON value.

#include "runtime/json.hpp"
#include "settings/enums.hpp"

namespace parlavo::settings {

// A string (exact spelling), or an object with one member whose value is
// null; for LogLevel a string in any letter case or an integer 1 to 5.
template <class E>
Result<E> read_enum(const nlohmann::json& value);

}  // namespace parlavo::settings
