/*
 * Reads version text into numbers plus a list of pre-release identifiers, and orders two such
 * values. Parsing and comparing share number(), so what counts as a number is the same in both.
 * Text that does not fit gives no value instead of a partly filled one.
 */
#include "updater/version.hpp"

#include <charconv>
#include <tuple>

namespace parlavo::updater {

namespace {

std::optional<std::uint64_t> number(std::string_view text) {
  // "0" is a number, "07" is not. The `end` test below refuses trailing text such as "3a", and
  // from_chars reports values beyond 64 bits.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    // Empty parts are kept, so "1..2" gives three parts and an empty text one; parse_version()
    // relies on this to refuse "1.2.3-".
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  // Build data goes first because it may hold a dash: "1.2.3+a-b" has no pre-release.
  text = text.substr(0, text.find('+'));
  const auto dash = text.find('-');
  const auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  Version v;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (dash != std::string_view::npos) {
    for (const auto part : split(text.substr(dash + 1), '.')) {
      if (part.empty()) return std::nullopt;
      v.pre_release.emplace_back(part);
    }
  }
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  if (a.pre_release.empty() && b.pre_release.empty()) return std::strong_ordering::equal;
  if (a.pre_release.empty()) return std::strong_ordering::greater;
  if (b.pre_release.empty()) return std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i) {
    // For rc.2 against rc.10, "rc" ties and 2 < 10 decides; by bytes "10" would come first. A
    // number sorts before a word.
    const auto na = number(a.pre_release[i]), nb = number(b.pre_release[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) c = *na <=> *nb;
    else if (na) c = std::strong_ordering::less;
    else if (nb) c = std::strong_ordering::greater;
    else c = a.pre_release[i] <=> b.pre_release[i];
    if (c != 0) return c;
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace parlavo::updater
