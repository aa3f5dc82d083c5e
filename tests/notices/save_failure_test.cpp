// A settings file that cannot be written for a reason that is not the
// folder's (a folder standing in its place): the change was answered as
// done, so a card says the settings are not being saved and why, once while
// it is up, and the next write that lands takes it down with every change
// since on the disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include "notices/save_failure_notices.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::notices {
namespace {

namespace fs = std::filesystem;

TEST(SaveFailureNotices, ASettingsFileThatCannotBeWrittenForAnyReasonRaisesTheSettingsCard) {
  parlavo::testing::TempDir temp;
  const auto data = temp.path() / "data";
  settings::SettingsStore store({data, {}});
  std::vector<Notice> raised;
  std::vector<std::uint32_t> dismissed;
  SaveFailureNotices cards(data, {[&](Notice n) { raised.push_back(std::move(n)); },
                                  [&](std::uint32_t id) { dismissed.push_back(id); },
                                  [&](std::uint32_t id) { return dismissed.empty() || dismissed.back() != id; }});
  store.watch_writes([&](const Status& s) { cards.write_done(SaveKind::Settings, s); });
  const auto change = [&](const std::string& microphone) {
    return store.update_settings([&](settings::AppSettings& s) { s.selected_microphone = microphone; }) &&
           store.flush();
  };
  ASSERT_TRUE(change("first"));

  const auto file = data / "settings_store.json";
  fs::remove(file);
  fs::create_directory(file);  // what another program left in its place
  EXPECT_FALSE(change("second"));
  EXPECT_FALSE(change("third"));
  ASSERT_EQ(raised.size(), 1U) << "once while the card is up";
  EXPECT_EQ(raised[0].level, NoticeLevel::Warning);
  EXPECT_EQ(raised[0].title_key, "notice.settingsNotSavedTitle");
  EXPECT_EQ(raised[0].body_key, "notice.settingsNotSaved");
  EXPECT_EQ(raised[0].values.at("file"), file.string());
  EXPECT_EQ(raised[0].values.at("reason"), "Is a directory");

  fs::remove(file);
  EXPECT_TRUE(change("fourth"));
  EXPECT_EQ(dismissed, std::vector<std::uint32_t>{raised[0].id});
  std::ifstream in(file);
  const auto stored = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  EXPECT_EQ(stored["settings"]["selected_microphone"], "fourth");
}

}  // namespace
}  // namespace parlavo::notices
