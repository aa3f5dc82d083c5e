/*
 * Turns failures into the binding's Error and its readable text. An engine status goes through
 * make_status_error, which builds the message and takes the kind from kind_of_status; display()
 * later puts the kind's prefix before that message. The message is stored without the prefix, so
 * code that shows an Error needs display() to get both.
 */
#include "engine/bindings/error.hpp"

#include <fmt/format.h>

namespace parlavo::transcribe_cpp {

std::string Error::display() const {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new kind that has no prefix yet.
  switch (kind) {
    case ErrorKind::InvalidArgument:
      return "invalid argument: " + message;
    case ErrorKind::NotImplemented:
      return "not implemented by this model: " + message;
    case ErrorKind::ModelFileNotFound:
      return "model file not found: " + message;
    case ErrorKind::ModelLoadFailed:
      return "model load failed: " + message;
    case ErrorKind::OutOfMemory:
      return "out of memory: " + message;
    case ErrorKind::Backend:
      return "backend error: " + message;
    case ErrorKind::Unsupported:
      return "unsupported request: " + message;
    case ErrorKind::AbiStructSize:
      return "ABI struct-size mismatch: " + message;
    case ErrorKind::InputTooLong:
      return "input too long: " + message;
    case ErrorKind::Aborted:
      return "operation aborted: " + message;
    case ErrorKind::OutputTruncated:
      return "output truncated before end-of-stream: " + message;
    case ErrorKind::VersionMismatch:
      return "native library version mismatch: " + message;
    case ErrorKind::InteriorNul:
      return "string contains an interior NUL byte: " + message;
    case ErrorKind::ModelBusy:
      return "model busy: " + message;
    case ErrorKind::Other:
      return message;
  }
  // Reached only when kind holds a value outside the enumerators; the message is then returned
  // bare, as for Other.
  return message;
}

// Several statuses share a kind, so the number cannot be recovered from it; make_status_error
// keeps it in the message. Zero also falls to Other, so callers test for success first.
ErrorKind kind_of_status(std::int32_t status) {
  switch (status) {
    case 1:
    case 9:
      return ErrorKind::InvalidArgument;
    case 2:
      return ErrorKind::NotImplemented;
    case 3:
      return ErrorKind::ModelFileNotFound;
    case 4:
    case 5:
    case 6:
      return ErrorKind::ModelLoadFailed;
    case 7:
      return ErrorKind::OutOfMemory;
    case 8:
      return ErrorKind::Backend;
    case 10:
    case 11:
    case 12:
    case 15:
    case 16:
      return ErrorKind::Unsupported;
    case 13:
      return ErrorKind::Aborted;
    case 14:
      return ErrorKind::AbiStructSize;
    case 17:
      return ErrorKind::InputTooLong;
    case 18:
      return ErrorKind::OutputTruncated;
    default:
      return ErrorKind::Other;
  }
}

Error make_status_error(std::int32_t status, const std::optional<std::string>& status_text, std::string_view operation) {
  // Status 5 with no text and the operation "run" gives "run: status 5 (status 5)" and the kind
  // ModelLoadFailed.
  std::string text = status_text ? *status_text : fmt::format("status {}", status);
  std::string message = operation.empty() ? fmt::format("{} (status {})", text, status)
                                          : fmt::format("{}: {} (status {})", operation, text, status);
  // The partial result starts empty; run() adds it afterwards for the statuses that carry one.
  return Error{kind_of_status(status), std::move(message), std::nullopt};
}

Error interior_nul(std::size_t position) {
  return Error{ErrorKind::InteriorNul, fmt::format("nul byte found in provided data at position: {}", position), std::nullopt};
}

}  // namespace parlavo::transcribe_cpp
