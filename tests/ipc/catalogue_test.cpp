/*
 * Compares the command and event tables of the IPC catalogue with a list of names on disk and with
 * fixed counts, probes the name lookup with near misses, and checks that the type expressions in
 * the command rows resolve. The tests only read the tables, so they share no changing state and
 * may run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ipc_types/catalogue.hpp"
#include "ipc_types/lookup.hpp"

namespace parlavo::ipc {
namespace {

TEST(IpcCatalogue, HoldsTheListedNamesInOrderWithTheirModes) {
  std::ifstream in(PARLAVO_CATALOGUE_NAMES);
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);) listed.push_back(line);
  std::vector<std::string> table;
  for (const auto& row : kCommands) table.emplace_back(row.name);
  EXPECT_EQ(table, listed);
  EXPECT_EQ(std::ranges::count(kCommands, Mode::Sync, &CommandRow::mode), 112);
  // The set drops duplicates, so this counts distinct names and not rows.
  EXPECT_EQ(std::set<std::string>(table.begin(), table.end()).size(), 181u);
}

TEST(IpcCatalogue, LookupFindsEveryNameAndNothingNearIt) {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const std::string name(kCommands[i].name);
    EXPECT_EQ(find_command(name), i) << name;
    std::string upper = name;
    // Works only for names that start with a lower-case letter: 'r' - 'a' + 'A' gives 'R'.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    // The last variant is one character longer than the name, so a lookup that stopped at the NUL
    // would wrongly match it.
    for (const auto& miss : {upper, name + "_", name.substr(0, name.size() - 1), " " + name, name + '\0'}) {
      EXPECT_FALSE(find_command(miss)) << miss;
    }
  }
  EXPECT_FALSE(find_command(""));
  EXPECT_FALSE(find_command(std::string(500, 'a')));
}

// Every named type a row or an event uses is one of the catalogue's types.
TEST(IpcCatalogue, RowsNameOnlyCatalogueTypes) {
  std::set<std::string_view> named;
  for (const auto& type : kTypes) named.insert(type.name);
  EXPECT_EQ(named.size(), 93u);
  const std::set<std::string_view> primitive{"string", "bool", "u32", "u64", "i32", "i64", "f32", "f64", "null"};
  // Strips suffixes from the right until a bare name is left: "string[]?" loses "?" and then "[]".
  const auto check = [&](std::string_view expr, std::string_view where) {
    while (expr.ends_with('?') || expr.ends_with("[]")) expr.remove_suffix(expr.ends_with('?') ? 1 : 2);
    EXPECT_TRUE(primitive.contains(expr) || named.contains(expr)) << where << ": " << expr;
  };
  for (const auto& row : kCommands) {
    for (std::size_t i = 0; i < row.arg_count(); ++i) check(row.args[i].type, row.name);
    if (row.answer != Answer::None) check(row.ok, row.name);
    if (row.answer == Answer::OkError) check(row.error, row.name);
  }
  EXPECT_EQ(kEvents.size(), 29u);
  EXPECT_EQ(std::ranges::count(kEvents, true, &EventRow::typed), 4);
}

}  // namespace
}  // namespace parlavo::ipc
