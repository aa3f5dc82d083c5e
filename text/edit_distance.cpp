/*
 * Computes the Levenshtein distance between two strings, over bytes or over code points depending
 * on the view passed. All four entry points share one routine that gives up once a limit is
 * passed.
 */
#include "text/edit_distance.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace parlavo::text {
namespace {

// Returns the distance when it is at most `limit`, otherwise limit + 1. The limit must be below
// the largest size_t, or that sum wraps to zero.
template <class Char>
std::size_t bounded(std::basic_string_view<Char> a, std::basic_string_view<Char> b, std::size_t limit) {
  // The shorter string sets the row length, which keeps the two rows small.
  if (a.size() > b.size()) std::swap(a, b);
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  const std::size_t over = limit + 1;
  // Each missing character costs at least one insertion.
  if (m - n > limit) return over;
  // Two rows of the table; short words keep them on the stack.
  constexpr std::size_t kInline = 128;
  std::array<std::size_t, kInline> row_inline{};
  std::array<std::size_t, kInline> next_inline{};
  std::vector<std::size_t> row_heap;
  std::vector<std::size_t> next_heap;
  std::size_t *row = row_inline.data();
  std::size_t *next = next_inline.data();
  if (n + 1 > kInline) {
    row_heap.resize(n + 1);
    next_heap.resize(n + 1);
    row = row_heap.data();
    next = next_heap.data();
  }
  for (std::size_t i = 0; i <= n; ++i) row[i] = std::min(i, over);
  for (std::size_t j = 1; j <= m; ++j) {
    next[0] = std::min(j, over);
    std::size_t best = next[0];
    for (std::size_t i = 1; i <= n; ++i) {
      const std::size_t substitute = row[i - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      next[i] = std::min({substitute, row[i] + 1, next[i - 1] + 1, over});
      best = std::min(best, next[i]);
    }
    // Later rows cannot fall below this row's minimum, so the result is already settled.
    if (best > limit) return over;
    std::swap(row, next);
  }
  return row[n];
}

}  // namespace

std::size_t bounded_edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
  return bounded(a, b, limit);
}

std::size_t bounded_edit_distance(std::u32string_view a, std::u32string_view b, std::size_t limit) {
  return bounded(a, b, limit);
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // The distance cannot exceed the longer length, so this limit gives the exact value.
  return bounded(a, b, std::max(a.size(), b.size()));
}

std::size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  return bounded(a, b, std::max(a.size(), b.size()));
}

}  // namespace parlavo::text
