/*
 * Checks the access table that is resolved from the manifest and capability files against exact
 * numbers and entries, then checks what a table admits for a given command and caller. Two
 * resolution tests read the source files through resolve_from_sources, while the admission tests
 * build an AccessTable from generated_access_table_data. The equality test links the two halves:
 * while it passes, the grants and global scopes used in the admission tests are the ones the
 * source files resolve to. Glob matching is tested on its own, with bare patterns.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "framework/acl/generated.hpp"
#include "framework/acl/resolve.hpp"

namespace parlavo::fw {
namespace {

// Runs the whole chain: manifests, then both capabilities in a fixed order, then the resolution.
// The order matters because grants are compared as vectors, so entries from main.json have to come
// before those from overlays.json. EXPECT is used since ASSERT only works in functions returning
// void.
AccessTableData resolve_from_sources() {
  auto manifests = load_manifests(FW_MANIFEST_DIR);
  EXPECT_TRUE(manifests) << manifests.error().message;
  std::vector<Capability> caps;
  for (const auto* name : {"main.json", "overlays.json"}) {
    auto cap = load_capability(std::filesystem::path(FW_CAPABILITY_DIR) / name);
    EXPECT_TRUE(cap) << cap.error().message;
    caps.push_back(*cap);
  }
  auto table = resolve_access_table(*manifests, caps);
  EXPECT_TRUE(table) << table.error().message;
  return *table;
}

// Adds up the entries of every command key, so a command granted three times counts three times
// here but once in grants.size().
std::size_t entry_count(const AccessTableData& d) {
  return std::accumulate(d.grants.begin(), d.grants.end(), std::size_t{0},
                         [](std::size_t n, const auto& item) { return n + item.second.size(); });
}

// The exact counts catch a grant added or lost anywhere in the source files. There are 138 entries
// for 133 keys, a surplus of 5; the three commands with several grants checked below make up 4 of
// it (2 + 1 + 1).
TEST(AccessTableResolution, TwoCapabilitiesGiveTheTableOfTheApplication) {
  const auto d = resolve_from_sources();
  EXPECT_EQ(d.grants.size(), 133u);
  EXPECT_EQ(entry_count(d), 138u);
  EXPECT_TRUE(d.denies.empty());
  EXPECT_TRUE(d.command_scopes.empty());
  EXPECT_FALSE(d.check_app_commands);
  EXPECT_EQ(AccessTable(d).pattern_count(), 142u);

  ASSERT_EQ(d.global_scopes.size(), 1u);
  const auto& opener = d.global_scopes.at("opener");
  // Each inner brace list becomes a JSON object such as {"url": "tel:*"}, because nlohmann reads a
  // list of string-first pairs as an object. The vectors are compared in order, so the order of
  // the scope entries counts too.
  const std::vector<nlohmann::json> urls{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ(opener.allow, urls);
  EXPECT_TRUE(opener.deny.empty());

  const GrantEntry main{std::nullopt, {"main"}, {}, PageContext::Local, ""};
  const GrantEntry overlays{std::nullopt, {"notice_overlay", "recording_overlay"}, {}, PageContext::Local, ""};
  // Entries are not merged: two equal grants for main stay two entries, followed by the one from
  // the overlays. The admission cases rely on this when they expect 2 entries for main and 1 for
  // an overlay.
  EXPECT_EQ(d.grants.at("plugin:window|theme"), (std::vector{main, main, overlays}));
  EXPECT_EQ(d.grants.at("plugin:event|listen"), (std::vector{main, overlays}));
  EXPECT_EQ(d.grants.at("plugin:window|set_theme"), (std::vector{main, overlays}));
  EXPECT_EQ(d.grants.at("plugin:app|version"), (std::vector{main}));
}

// A change to a manifest or capability file that alters these members fails here until the
// generated data is brought in line with it.
TEST(AccessTableResolution, GeneratedTableEqualsTheResolution) {
  const auto resolved = resolve_from_sources();
  const auto generated = generated_access_table_data();
  EXPECT_EQ(generated.grants, resolved.grants);
  EXPECT_EQ(generated.global_scopes, resolved.global_scopes);
  EXPECT_EQ(generated.check_app_commands, resolved.check_app_commands);
}

// An identifier the manifests do not know makes the whole resolution fail instead of being passed
// over, so a misspelt permission cannot quietly grant nothing. The message has to contain the
// identifier, so that the faulty entry can be found.
TEST(AccessTableResolution, UnknownPermissionsAndGroupsAreErrors) {
  auto manifests = load_manifests(FW_MANIFEST_DIR);
  ASSERT_TRUE(manifests);
  for (const auto* name : {"core:window:allow-fly", "nowhere:default"}) {
    const Capability cap{"x", {"main"}, {}, true, "", {name}};
    // The span views the single local capability, which has to live until the call returns.
    auto table = resolve_access_table(*manifests, std::span(&cap, 1));
    ASSERT_FALSE(table) << name;
    EXPECT_NE(table.error().message.find(name), std::string::npos) << table.error().message;
  }
}

// One question to the table and its expected answer. An entries value of 0 means refusal only for
// keys that start with "plugin:"; for a program command it means admitted with an empty entry
// list.
struct AdmissionCase {
  std::string key;
  std::string window;
  bool local;
  std::size_t entries;  // 0 = refused
};

// Covers near misses as well as plain grants: "register" is granted but "register_all" is not, and
// "main-2" gets nothing from a grant for "main". Any new case must say with its key prefix whether
// 0 stands for refused or for admitted without entries.
TEST(AccessTableAdmission, EdgeCases) {
  const AccessTable table(generated_access_table_data());
  const std::vector<AdmissionCase> cases{
      {"get_app_settings", "recording_overlay", true, 0},  // program command: admitted without entries
      {"get_app_settings", "notice_overlay", true, 0},
      {"plugin:window|set_theme", "notice_overlay", true, 1},
      {"plugin:window|set_size", "main", true, 0},
      {"plugin:event|emit", "main", true, 1},
      {"plugin:event|emit", "recording_overlay", true, 0},
      {"plugin:event|emit_to", "notice_overlay", true, 0},
      {"plugin:os|locale", "main", true, 0},
      {"plugin:os|locale", "recording_overlay", true, 0},
      {"plugin:os|locale", "notice_overlay", true, 0},
      {"plugin:global-shortcut|register", "main", true, 1},
      {"plugin:global-shortcut|register_all", "main", true, 0},
      {"plugin:opener|open_url", "main", true, 1},
      {"plugin:opener|open_path", "main", true, 0},
      {"plugin:log|log", "main", true, 0},
      {"plugin:updater|check", "main", true, 0},
      {"plugin:window-state|save_window_state", "main", true, 0},
      {"plugin:clipboard-manager|write_text", "main", true, 0},
      {"plugin:clipboard-manager|read_text", "notice_overlay", true, 0},
      {"plugin:window|theme", "main", true, 2},
      {"plugin:window|theme", "recording_overlay", true, 1},
      {"plugin:event|listen", "settings", true, 0},  // unknown window label
      {"plugin:app|version", "main-2", true, 0},
      {"plugin:event|listen", "main", false, 0},  // remote page
      {"plugin:app|version", "main", false, 0},
  };
  for (const auto& c : cases) {
    // Names the case in each failure message, since all cases share the assertions below.
    SCOPED_TRACE(c.key + " from " + c.window + (c.local ? "" : " (remote)"));
    // The grants are for PageContext::Local, so the same window and command that pass locally are
    // refused once local is false.
    const CallerContext caller{c.window, c.window, c.local, c.local ? "parlavo://localhost/" : "https://evil.example/"};
    const auto admission = table.admit(c.key, caller);
    const bool program = !c.key.starts_with("plugin:");
    // With check_app_commands off, a key without the "plugin:" prefix is admitted even when it has
    // 0 entries, so the count alone cannot select the branch.
    if (c.entries > 0 || program) {
      ASSERT_TRUE(admission) << admission.error().message;
      EXPECT_EQ(admission->entries.size(), c.entries);
    } else {
      ASSERT_FALSE(admission);
      EXPECT_EQ(admission.error().message, "Command " + c.key + " not allowed by ACL");
    }
  }
}

// The scope belongs to the plugin, not to one grant: an opener call gets the four URL patterns,
// while an admitted dialog call gets a null pointer. Code that uses global_scope must therefore
// check for null first.
TEST(AccessTableAdmission, OpenerCallsCarryTheUrlScope) {
  const AccessTable table(generated_access_table_data());
  const auto admission = table.admit("plugin:opener|open_url", CallerContext{"main", "main", true, ""});
  ASSERT_TRUE(admission);
  ASSERT_NE(admission->global_scope, nullptr);
  EXPECT_EQ(admission->global_scope->allow.size(), 4u);
  const auto other = table.admit("plugin:dialog|save", CallerContext{"main", "main", true, ""});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->global_scope, nullptr);
}

// The list for notice_overlay holds only dismiss_notice. With the switch off, open_help still
// passes; with it on, dismiss_notice passes and open_help is refused with the same text as a
// refused plugin command.
TEST(AccessTableAdmission, PerWindowProgramListAppliesOnlyWhenSwitchedOn) {
  auto data = generated_access_table_data();
  data.app_commands["notice_overlay"] = {"dismiss_notice"};
  const CallerContext overlay{"notice_overlay", "notice_overlay", true, ""};
  EXPECT_TRUE(AccessTable(data).admit("open_help", overlay));  // off: every window, every program command
  data.check_app_commands = true;
  // Built only after the switch is set, so this table is made from the changed data.
  const AccessTable checked(data);
  EXPECT_TRUE(checked.admit("dismiss_notice", overlay));
  const auto refused = checked.admit("open_help", overlay);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command open_help not allowed by ACL");
}

TEST(GlobPattern, Matches) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  for (const auto& c : std::vector<Case>{{"main", "main", true},
                                         {"main", "main2", false},
                                         {"https://*", "https://a.b/c", true},
                                         {"https://*", "http://a", false},
                                         {"*overlay", "notice_overlay", true},
                                         {"m?in", "main", true},
                                         {"a*b*c", "aXbYc", true},
                                         {"a*b*c", "aXbY", false}}) {
    EXPECT_EQ(GlobPattern(c.pattern).matches(c.text), c.match) << c.pattern << " / " << c.text;
  }
}

}  // namespace
}  // namespace parlavo::fw
