#pragma once
// The reply of a command body: its value, or the error text the page shows.

#include <expected>
#include <string>

namespace parlavo::commands {

template <class T>
using Answer = std::expected<T, std::string>;

}  // namespace parlavo::commands
