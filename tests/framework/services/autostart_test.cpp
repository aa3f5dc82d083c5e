/*
 * Checks that autostart is nothing but a desktop entry file: enable writes it, disable removes it,
 * and is_enabled reads it anew on each call. Changes made behind the object's back must therefore
 * show at once. The remaining tests cover the quoting of the Exec line and the choice of the
 * configuration folder.
 */
#include "framework/services/autostart.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace parlavo::fw {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(Autostart, EnableWritesTheEntryAndItIsReadBackFromTheFileSystem) {
  TempDir dir;
  // The last field is the configuration folder, which keeps the test out of the user's own. The
  // space in the program path forces quotes in Exec.
  Autostart autostart({"Parlavo", "/opt/Parlavo App/parlavo", {}, dir.path});
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  const auto file = dir.path / "autostart" / "Parlavo.desktop";
  EXPECT_EQ(read_file(file),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Parlavo\nComment=Parlavo startup script\n"
            "Exec=\"/opt/Parlavo App/parlavo\"\nStartupNotify=false\nTerminal=false\n");
  EXPECT_EQ(autostart.is_enabled(), true);

  // Removed outside the program: off.
  std::filesystem::remove(file);
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.disable());  // nothing to remove is fine
}

TEST(Autostart, AnEntrySwitchedOffByTheDesktopReadsAsOff) {
  TempDir dir;
  Autostart autostart({"Parlavo", "/usr/bin/parlavo", {}, dir.path});
  ASSERT_TRUE(autostart.enable());
  const auto file = dir.path / "autostart" / "Parlavo.desktop";
  const auto original = read_file(file);
  // Each line is appended to the original text, not to the previous round's, so either one alone
  // has to switch the entry off.
  for (const auto* line : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    write_file(file, original + line);
    EXPECT_EQ(autostart.is_enabled(), false) << line;
  }
  // The keys are present with values that leave the entry on, so their mere presence must not
  // count.
  write_file(file, original + "X-GNOME-Autostart-enabled=true\nHidden=false\n");
  EXPECT_EQ(autostart.is_enabled(), true);
  // Keys of another group do not count.
  write_file(file, original + "[Desktop Action x]\nHidden=true\n");
  EXPECT_EQ(autostart.is_enabled(), true);
}

TEST(Autostart, ExecArgumentsAreQuoted) {
  struct Case {
    const char* arg;
    const char* exec;
  };
  // Two layers apply. Quoting puts a backslash before a quote, $, backtick or backslash, then the
  // desktop file's string rules double each backslash: /a$b goes through "/a\$b" to "/a\\$b", and
  // a single backslash ends up as four. A percent sign is doubled because it would start a field
  // code.
  for (const auto& c : std::vector<Case>{
           {"/usr/bin/parlavo", "/usr/bin/parlavo"},
           {"/a b/parlavo", "\"/a b/parlavo\""},
           {"/a\"b", R"("/a\\"b")"},
           {"/a$b", R"("/a\\$b")"},
           {"/a%b", "/a%%b"},
           {"/a\\b", R"("/a\\\\b")"},
           {"/a`b", R"("/a\\`b")"},
       }) {
    EXPECT_EQ(quote_exec_arg(c.arg), c.exec) << c.arg;
  }
}

TEST(Autostart, ConfigFolderFollowsXdgConfigHome) {
  TempDir dir;
  ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
  // The empty last field leaves the folder to XDG_CONFIG_HOME, so the variable stays set until
  // entry_path has been checked.
  Autostart autostart({"Parlavo", "/usr/bin/parlavo", {}, {}});
  EXPECT_EQ(autostart.entry_path(), dir.path / "autostart" / "Parlavo.desktop");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace parlavo::fw
