#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/bindings/types.hpp"

namespace parlavo::transcribe_cpp {

enum class ErrorKind {
  InvalidArgument,
  NotImplemented,
  ModelFileNotFound,
  ModelLoadFailed,
  OutOfMemory,
  Backend,
  Unsupported,
  AbiStructSize,
  InputTooLong,
  Aborted,
  OutputTruncated,
  VersionMismatch,
  InteriorNul,
  ModelBusy,
  Other,
};

// The one error of the binding: a kind and its message; an aborted or
// truncated run also carries what the engine produced before it stopped.
struct Error {
  ErrorKind kind = ErrorKind::Other;
  std::string message;
  std::optional<RunResult> partial;

  // The message behind the kind's prefix ("model busy: ...").
  std::string display() const;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> error(ErrorKind kind, std::string message) {
  return std::unexpected(Error{kind, std::move(message), std::nullopt});
}

// The kind an engine status maps to (1-18; anything else is Other).
ErrorKind kind_of_status(std::int32_t status);

// The error of a non-zero engine status: "{operation}: {text} (status {n})",
// or "{text} (status {n})" without an operation. A missing status text reads
// "status {n}".
Error make_status_error(std::int32_t status, const std::optional<std::string>& status_text, std::string_view operation);

// The error of a C string that would hold a NUL byte at `position`.
Error interior_nul(std::size_t position);

}  // namespace parlavo::transcribe_cpp
