/*
 * Turns a Range header into byte positions clamped to a file size. parse_range splits the list at
 * commas and parse_one_range judges each item as malformed, unsatisfiable or usable. One malformed
 * item discards the whole header, while an unsatisfiable one is merely left out.
 */
#include "framework/protocol/byte_range.hpp"

#include <charconv>

namespace parlavo::fw {
namespace {

std::string_view trim(std::string_view text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Accepts decimal digits and nothing else. from_chars takes no sign for an unsigned type, the end
// check refuses trailing text such as "5x", and a value too large for 64 bits is reported as an
// error.
std::optional<std::uint64_t> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// One range of the header: nothing when malformed, an empty optional range when it is
// well formed but not satisfiable.
std::optional<std::optional<ByteRange>> parse_one_range(std::string_view item, std::uint64_t size) {
  const auto dash = item.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first_text = item.substr(0, dash);
  const auto last_text = item.substr(dash + 1);
  if (first_text.empty()) {  // suffix: the last N bytes
    const auto count = number(last_text);
    if (!count) return std::nullopt;
    if (*count == 0 || size == 0) return std::optional<ByteRange>{};
    // The count is capped at the size so the subtraction cannot wrap. For 200 bytes, "-500" gives
    // 0 to 199 and "-50" gives 150 to 199.
    return std::optional<ByteRange>{ByteRange{size - std::min(*count, size), size - 1}};
  }
  const auto first = number(first_text);
  if (!first) return std::nullopt;
  // An empty file has no last byte, and size - 1 would wrap around. The 0 used instead is never
  // returned, since the check against size below rejects every first position.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    const auto given = number(last_text);
    if (!given) return std::nullopt;
    if (*given < *first) return std::optional<ByteRange>{};
    last = std::min(last, *given);
  }
  if (*first >= size) return std::optional<ByteRange>{};
  return std::optional<ByteRange>{ByteRange{*first, last}};
}

}  // namespace

RangeRequest parse_range(std::optional<std::string_view> header, std::uint64_t size) {
  if (!header) return {};
  const auto text = trim(*header);
  constexpr std::string_view unit = "bytes=";
  if (!text.starts_with(unit)) return {};

  std::vector<std::string_view> items;
  for (auto rest = text.substr(unit.size());;) {
    const auto comma = rest.find(',');
    // Empty items are skipped, so "bytes=0-1,,5-6" still yields two ranges.
    if (const auto item = trim(rest.substr(0, comma)); !item.empty()) items.push_back(item);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  if (items.empty()) return {};

  RangeRequest request{RangeRequest::Kind::Partial, {}};
  for (const auto item : items) {
    const auto parsed = parse_one_range(item, size);
    if (!parsed) return {};
    // The outer optional says the item was well formed, the inner one that it can be satisfied.
    // With 300 bytes, "0-99,500-" stays Partial with the single range 0 to 99.
    if (*parsed) request.ranges.push_back(**parsed);
  }
  if (request.ranges.empty()) request.kind = RangeRequest::Kind::Unsatisfiable;
  return request;
}

}  // namespace parlavo::fw
