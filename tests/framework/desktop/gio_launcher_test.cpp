#include "framework/desktop/gio_launcher.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "desktop/display_support.hpp"
#include "desktop/fake_file_manager.hpp"
#include "support/app_fixture.hpp"
#include "support/temp_dir.hpp"

namespace parlavo::fw {
namespace {

using testing::FakeFileManager;
using testing::read_file;
using testing::write_file;

// A desktop of its own: two handlers in temporary XDG folders, one for web
// addresses and one for folders, each appending its argument to `opened`.
// GLib reads the XDG variables once per process, so this binary holds only
// these tests and sets them before the first GIO call.
class GioLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_DISPLAY();
    const auto data = dir_.path / "data", config = dir_.path / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(folder_);
    opened_ = dir_.path / "opened";
    const auto handler = dir_.path / "handler";
    write_file(handler, "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >>\"" + opened_.string() + "\"\n");
    ::chmod(handler.c_str(), 0755);
    for (const auto& [name, mime] :
         {std::pair{"web", "x-scheme-handler/https;x-scheme-handler/http;"}, std::pair{"folder", "inode/directory;"}}) {
      write_file(data / "applications" / (std::string("parlavo-test-") + name + ".desktop"),
                 std::string("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=" + handler.string() + " " +
                     name + " %u\nMimeType=" + mime + "\n");
    }
    write_file(config / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=parlavo-test-web.desktop\n"
               "inode/directory=parlavo-test-folder.desktop\n");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    ::setenv("GIO_USE_VFS", "local", 1);
  }

  // Waits for the handlers to have written `count` lines; the lines as a set
  // (the handlers run as processes of their own, in no fixed order).
  std::multiset<std::string> opened_lines(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::multiset<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
      lines.clear();
      std::istringstream in(read_file(opened_));
      for (std::string line; std::getline(in, line);) lines.insert(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lines;
  }

  testing::TempDir dir_;
  std::filesystem::path folder_ = dir_.path / "Recordings";
  std::filesystem::path opened_;
};

TEST_F(GioLauncherTest, AddressesAndFoldersOpenInTheirHandlersAndPagesStayInScope) {
  Opener opener(std::make_shared<GioLauncher>());
  const auto scope = testing::generated_table()->data().global_scopes.at("opener");

  const auto refused = opener.open_url_from_page("file:///etc/passwd", &scope);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Not allowed to open url file:///etc/passwd");

  ASSERT_TRUE(opener.open_url("https://example.org/"));
  ASSERT_TRUE(opener.open_path(folder_));
  // No file manager on the test bus: revealing opens the folder holding it.
  // (GIO hands a local file to the handler as its path.)
  write_file(folder_ / "take.wav", "");
  ASSERT_TRUE(opener.reveal(folder_ / "take.wav"));

  EXPECT_EQ(opened_lines(3), (std::multiset<std::string>{"web https://example.org/", "folder " + folder_.string(),
                                                         "folder " + folder_.string()}));
}

// A development start keeps Parlavo in folders of its own and hands the
// user's on: the opened browser runs with the user's folders (the one the
// user had not set is left out), while Parlavo's own stay as they were.
TEST_F(GioLauncherTest, TheOpenedProgramGetsTheUsersFoldersAndParlavoKeepsItsOwn) {
  const auto recorded = dir_.path / "environment";
  write_file(dir_.path / "handler", "#!/bin/sh\nenv | grep -E '^(XDG_(CONFIG|DATA|CACHE)_(HOME|DIRS)|PARLAVO_USER_)' | sort >\"" +
                                        recorded.string() + ".part\" && mv \"" + recorded.string() + ".part\" \"" +
                                        recorded.string() + "\"\n");
  const std::string own_cache = (dir_.path / "cache").string();
  ::setenv("XDG_CACHE_HOME", own_cache.c_str(), 1);
  ::setenv("PARLAVO_USER_XDG_CONFIG_HOME", "/home/someone/.config", 1);
  ::setenv("PARLAVO_USER_XDG_DATA_HOME", "", 1);
  ::setenv("PARLAVO_USER_XDG_CACHE_HOME", "/home/someone/.cache", 1);
  ::setenv("PARLAVO_USER_XDG_CONFIG_DIRS", "/etc/xdg", 1);
  ::setenv("PARLAVO_USER_XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
  const std::string own_config = std::getenv("XDG_CONFIG_HOME");

  ASSERT_TRUE(GioLauncher().open_uri("https://example.org/sign-in"));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(recorded) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(read_file(recorded),
            "XDG_CACHE_HOME=/home/someone/.cache\nXDG_CONFIG_DIRS=/etc/xdg\nXDG_CONFIG_HOME=/home/someone/.config\n"
            "XDG_DATA_DIRS=/usr/local/share:/usr/share\n");
  EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), own_config);
  EXPECT_EQ(std::getenv("XDG_CACHE_HOME"), own_cache);
}

TEST_F(GioLauncherTest, RevealAsksTheFileManagerToShowTheFile) {
  FakeFileManager file_manager;
  ASSERT_TRUE(file_manager.owns_name());
  write_file(folder_ / "take.wav", "");
  ASSERT_TRUE(GioLauncher().reveal(folder_ / "take.wav"));
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + (folder_ / "take.wav").string()});
}

TEST_F(GioLauncherTest, AMissingPathOrAnAddressWithoutHandlerFails) {
  GioLauncher launcher;
  EXPECT_FALSE(launcher.open_path(dir_.path / "missing"));
  const auto status = launcher.open_uri("ms-settings:privacy");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("ms-settings:privacy"), std::string::npos);
}

}  // namespace
}  // namespace parlavo::fw
