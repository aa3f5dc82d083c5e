/*
 * Checks where the app keeps its data and how its settings file is backed up. A marker file beside
 * the executable decides on portable mode, whose result is a Data folder or nothing; that result
 * is then held in a cell that can be set once, and app_data_dir turns it, or the user's
 * environment, into the final folder. The tests work on temporary folders and pass in the
 * environment as a function, so the real one is not touched.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "settings/backup.hpp"
#include "settings/data_dir.hpp"
#include "test_support.hpp"

namespace parlavo::settings {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Lays out marker and Data folder beside a made-up executable path; the executable itself is never
// created, as only its folder matters here.
class SettingsPortableDecision : public ::testing::Test {
 protected:
  std::filesystem::path exe() const { return temp_.path() / "parlavo"; }
  std::filesystem::path marker() const { return temp_.path() / "portable"; }
  std::filesystem::path data() const { return temp_.path() / "Data"; }
  std::optional<std::filesystem::path> decide() {
    // Emptied first, so that a check of err_ sees the messages of the latest decision only, even
    // in the loops.
    err_.str("");
    return detect_portable_data_dir(exe(), err_);
  }

  TempDir temp_;
  std::ostringstream err_;
};

TEST_F(SettingsPortableDecision, MagicTextSelectsPortableMode) {
  // Leading white space is skipped, a Unicode em space included, and text after the magic words is
  // ignored.
  for (const char* content : {"Zindle Portable Mode", "Zindle Portable Mode\r\n", "  \t Zindle Portable Mode",
                              "Zindle Portable Mode and more", "\xE2\x80\x83Zindle Portable Mode"}) {
    // Removed in each round, so the folder found afterwards was created by the decision itself.
    std::filesystem::remove_all(data());
    write_text(marker(), content);
    EXPECT_EQ(decide(), data()) << content;
    EXPECT_TRUE(std::filesystem::is_directory(data()));
    EXPECT_EQ(err_.str(), "[portable] data dir: " + data().string() + "\n");
    EXPECT_EQ(read_text(marker()), content);  // a good marker is left alone
  }
}

TEST_F(SettingsPortableDecision, OlderMarkersNeedTheDataFolderAndAreUpgraded) {
  // A differing marker, such as an empty one, one in lower case or one behind a byte order mark,
  // is not enough alone. Only an existing Data folder makes it count, and the marker is then
  // rewritten with the magic text.
  for (const char* content : {"", "zindle portable mode", "\xEF\xBB\xBFZindle Portable Mode", "Z\0i\0n\0d\0l\0e\0"}) {
    std::filesystem::remove_all(data());
    write_text(marker(), content);
    EXPECT_EQ(decide(), std::nullopt) << content;
    EXPECT_EQ(err_.str(), "");
    EXPECT_EQ(read_text(marker()), content);

    std::filesystem::create_directory(data());
    EXPECT_EQ(decide(), data());
    // The message speaks of an empty marker whatever the marker held, and comes before the line
    // naming the folder.
    EXPECT_EQ(err_.str(), "[portable] upgrading legacy empty marker to magic string\n[portable] data dir: " +
                              data().string() + "\n");
    EXPECT_EQ(read_text(marker()), "Zindle Portable Mode");
  }
}

TEST_F(SettingsPortableDecision, NoMarkerOrNoWayToCreateDataMeansPerUser) {
  EXPECT_EQ(decide(), std::nullopt);
  EXPECT_EQ(detect_portable_data_dir(std::nullopt, err_), std::nullopt);
  write_text(marker(), "Zindle Portable Mode");
  // A plain file in this place keeps the folder from being created, so even a good marker falls
  // back to per-user mode, without a message.
  write_text(data(), "a file where the folder should be");
  EXPECT_EQ(decide(), std::nullopt);
  EXPECT_EQ(err_.str(), "");
}

TEST(SettingsAppDataDir, PortableFirstThenTheUserFolder) {
  const auto env = [](std::initializer_list<std::pair<const char*, const char*>> vars) {
    return [vars = std::vector(vars)](const char* name) -> const char* {
      for (const auto& [k, v] : vars) {
        if (std::string_view(k) == name) return v;
      }
      return nullptr;
    };
  };
  // The portable folder is returned as it is, without the app's id appended, and needs no variable
  // at all.
  EXPECT_EQ(app_data_dir(std::filesystem::path("/opt/p/Data"), env({})).value(), "/opt/p/Data");
  EXPECT_EQ(app_data_dir(std::nullopt, env({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})).value(), "/x/com.parlavo.app");
  // A relative XDG_DATA_HOME is ignored as if unset, so HOME decides; with neither variable the
  // call fails.
  EXPECT_EQ(app_data_dir(std::nullopt, env({{"XDG_DATA_HOME", "relative"}, {"HOME", "/h"}})).value(),
            "/h/.local/share/com.parlavo.app");
  EXPECT_FALSE(app_data_dir(std::nullopt, env({})));
}

TEST(SettingsPortableDataDirCell, UndecidedReadsAsPerUserAndDecidesOnce) {
  PortableDataDir cell;
  EXPECT_FALSE(cell.decided());
  EXPECT_EQ(cell.get(), std::nullopt);
  cell.initialise(std::filesystem::path("/p/Data"));
  // The first decision stands, so this call does not clear the folder. As get() gives nullopt for
  // undecided and per-user alike, decided() is what tells them apart.
  cell.initialise(std::nullopt);
  EXPECT_TRUE(cell.decided());
  EXPECT_EQ(cell.get(), std::filesystem::path("/p/Data"));
}

TEST(SettingsBackupSettingsStore, CopiesBesideTheFile) {
  TempDir temp;
  const auto file = temp.path() / "settings_store.json";
  EXPECT_TRUE(backup_settings_store(file, "bak-vor-styles"));  // nothing to copy
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));

  write_text(file, "{\"settings\": {\"theme\":\"dark\"}}\n");
  // An earlier backup under the same suffix is replaced, not kept.
  write_text(temp.path() / "settings_store.json.bak-vor-styles", "older");
  ASSERT_TRUE(backup_settings_store(file, "bak-vor-styles"));
  EXPECT_EQ(read_text(temp.path() / "settings_store.json.bak-vor-styles"), read_text(file));
  // The copy must be readable and writable by its owner only, since a settings file can hold API
  // keys.
  EXPECT_EQ(std::filesystem::status(temp.path() / "settings_store.json.bak-vor-styles").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A folder that is not empty occupies the backup's name and cannot be replaced by a file, which
  // forces the failure.
  std::filesystem::create_directory(temp.path() / "settings_store.json.bak-vor-listen");
  std::filesystem::create_directory(temp.path() / "settings_store.json.bak-vor-listen" / "x");
  EXPECT_FALSE(backup_settings_store(file, "bak-vor-listen"));
}

TEST(SettingsBackupSettingsStore, CopiesAFileNestedTooDeepAsItIs) {
  TempDir temp;
  const auto file = temp.path() / "settings_store.json";
  // 100,000 nested arrays; the copy must still match byte for byte, API key included.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  write_text(file, R"({"settings":{"post_process_api_keys":{"x":"sk-secret"},"theme":)" + deep + "}}");
  ASSERT_TRUE(backup_settings_store(file, "bak-salvage-1"));
  EXPECT_EQ(read_text(temp.path() / "settings_store.json.bak-salvage-1"), read_text(file));
}

}  // namespace
}  // namespace parlavo::settings
