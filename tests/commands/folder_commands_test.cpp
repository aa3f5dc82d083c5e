// The folder rows open the data directory's folders through the opener; the
// third-party notices come from the resource folders.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "commands/type_registry.hpp"
#include "framework/services/opener.hpp"
#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

// Calls the folder and notices commands on an app whose opener ends in a recording launcher, so no
// file manager is started. The launcher keeps the paths it was asked to open, or refuses them once
// `refuse` is set, and fails the two kinds of request a folder row has no use for. The fixture
// ties it to a temporary data directory and, unless told otherwise, a settings store, from which
// the rows derive their folders. The notices test goes round the launcher and feeds a file through
// a resource folder named in the environment.
struct FolderLauncher : fw::Launcher {
  std::vector<std::filesystem::path> opened;
  bool refuse = false;
  Status open_uri(const std::string&) override { return fail("not a folder"); }
  Status open_path(const std::filesystem::path& path) override {
    if (refuse) return fail("no file manager");
    opened.push_back(path);
    return {};
  }
  Status reveal(const std::filesystem::path&) override { return fail("not a folder"); }
};

struct FolderFixture {
  explicit FolderFixture(bool with_store = true) {
    if (!with_store) return;
    settings::SettingsStoreConfig config;
    config.data_dir = dir.path;
    f.app->state().manage(std::make_shared<settings::SettingsStore>(std::move(config)));
  }
  std::optional<fw::Answer> call(std::string_view name) {
    auto c = f.host->page("main").invoke(name, json::object());
    f.settle();
    return c.outcome();
  }
  fw::testing::TempDir dir;
  std::shared_ptr<FolderLauncher> launcher = std::make_shared<FolderLauncher>();
  // Declared after `launcher` because the set-up callback hands that pointer to the opener while
  // this member is being built. It is also destroyed before `dir`, so the app is gone when the
  // directory goes.
  fw::testing::AppFixture f{build_type_registry().command_handler(), [this](fw::AppBuilder& b) {
                              b.service(std::make_shared<fw::Opener>(launcher));
                            }};
};

TEST(FolderRows, OpenTheDataDirectorysFolders) {
  FolderFixture a;
  // Answers are JSON text, so the expected path is dumped as a JSON string, with its quotes and
  // any escapes.
  EXPECT_EQ(a.call("get_log_dir_path"), resolved(json((a.dir.path / "logs").string()).dump()));
  for (const auto* command : {"open_app_data_dir", "open_log_dir", "open_recordings_folder"}) {
    EXPECT_EQ(a.call(command), resolved("null")) << command;
  }
  // The journal keeps call order: the data directory itself, then its logs and recordings folders.
  EXPECT_EQ(a.launcher->opened, (std::vector<std::filesystem::path>{a.dir.path, a.dir.path / "logs",
                                                                     a.dir.path / "recordings"}));
  a.launcher->refuse = true;
  EXPECT_EQ(a.call("open_log_dir"), rejected("Failed to open log directory: no file manager"));
  EXPECT_EQ(a.call("open_recordings_folder"), rejected("Failed to open recordings folder: no file manager"));

  FolderFixture none(/*with_store=*/false);
  EXPECT_EQ(none.call("get_log_dir_path"), rejected("Failed to get log directory: the settings store is not available"));
  EXPECT_EQ(none.call("open_recordings_folder"),
            rejected("Failed to get app data directory: the settings store is not available"));
}

TEST(FolderRows, ThirdPartyNoticesAreReadAsUtf8FromTheResources) {
  FolderFixture a;
  fw::testing::TempDir resources;
  // The first resource folder; the set-up writes the notices into the
  // source tree's, which comes after it.
  ::setenv("PARLAVO_RESOURCES", resources.path.c_str(), 1);
  const auto file = resources.path / "THIRD-PARTY-NOTICES.md";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // the command reads it. The two escaped bytes form one character in UTF-8.
  std::ofstream(file, std::ios::binary) << "# Notices\n\xc3\xa4\n";
  EXPECT_EQ(a.call("get_third_party_notices"), resolved(json("# Notices\n\xc3\xa4\n").dump()));
  // The byte 0xff occurs nowhere in valid UTF-8, so the read has to be refused.
  std::ofstream(file, std::ios::binary) << "bad \xff";
  EXPECT_EQ(a.call("get_third_party_notices"),
            rejected("Failed to read the third-party notices file \"" + file.string() +
                     "\": stream did not contain valid UTF-8"));
  ::unsetenv("PARLAVO_RESOURCES");
}

}  // namespace
}  // namespace parlavo::commands
