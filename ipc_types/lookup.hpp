#pragma once
// Finding a command's row by its exact name without allocating: an index of
// the rows ordered by name length, built at compile time from the table.
// A lookup narrows to the names of the same length, then compares bytes.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "ipc_types/catalogue.hpp"

namespace parlavo::ipc {

namespace detail {

struct LengthIndex {
  std::array<std::uint16_t, kCommandCount> rows{};  // row numbers by (length, name)
  std::size_t max_length = 0;
  // first[n]..first[n+1]: the positions in `rows` of the names of length n.
  std::array<std::uint16_t, 65> first{};
};

consteval LengthIndex make_length_index() {
  LengthIndex index;
  for (std::size_t i = 0; i < kCommandCount; ++i) index.rows[i] = static_cast<std::uint16_t>(i);
  std::ranges::sort(index.rows, [](std::uint16_t a, std::uint16_t b) {
    const auto& x = kCommands[a].name;
    const auto& y = kCommands[b].name;
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  for (const auto& row : kCommands) index.max_length = std::max(index.max_length, row.name.size());
  std::size_t pos = 0;
  for (std::size_t len = 0; len + 1 < index.first.size(); ++len) {
    index.first[len] = static_cast<std::uint16_t>(pos);
    while (pos < kCommandCount && kCommands[index.rows[pos]].name.size() == len) ++pos;
  }
  index.first.back() = static_cast<std::uint16_t>(pos);
  return index;
}

inline constexpr LengthIndex kLengthIndex = make_length_index();
static_assert(kLengthIndex.max_length < kLengthIndex.first.size() - 1, "a command name is longer than the index");

}  // namespace detail

// The row number of `name`, or none.
constexpr std::optional<std::size_t> find_command(std::string_view name) {
  const auto& index = detail::kLengthIndex;
  if (name.size() > index.max_length) return std::nullopt;
  for (std::size_t pos = index.first[name.size()]; pos < index.first[name.size() + 1]; ++pos) {
    if (kCommands[index.rows[pos]].name == name) return index.rows[pos];
  }
  return std::nullopt;
}

// The row number of a name that must be in the table: a misspelt name does
// not compile.
consteval std::size_t row_of(std::string_view name) {
  const auto row = find_command(name);
  if (!row) throw "no command of this name in the table";
  return *row;
}

}  // namespace parlavo::ipc
