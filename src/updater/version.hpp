#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after "-",
// build data after "+" ignored) and their order.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavo::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
};

std::optional<Version> parse_version(std::string_view text);
// A pre-release comes before its release; identifiers compare numerically
// when both are numbers, else by their bytes; a longer list is later.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace parlavo::updater
