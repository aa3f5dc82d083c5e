#pragma once

#include <expected>
#include <string>
#include <utility>

namespace parlavo {

// The one error type that crosses module boundaries. Subsystems that need a
// richer taxonomy keep their own error enums and convert at their edge.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

}  // namespace parlavo
