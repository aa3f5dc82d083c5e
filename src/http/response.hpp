#pragma once
// An answer as a transfer hands it over: its head once, then its body in
// pieces.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace parlavo::http {

struct ResponseHead {
  long status = 0;
  // Exactly as the answer stated them; absent when the answer had none.
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> content_range;
};

class ResponseHandler {
 public:
  virtual ~ResponseHandler() = default;
  // The head of the answer that is not followed further. False stops the
  // transfer before the body.
  virtual bool on_head(const ResponseHead& head) = 0;
  // One piece of the body, never empty. False stops the transfer.
  virtual bool on_body(std::span<const char> piece) = 0;
};

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace parlavo::http
