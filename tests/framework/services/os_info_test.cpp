/*
 * Checks how the system's name, version and language are derived from POSIX locale names,
 * os-release files and the running kernel. The reader gets its candidate paths as an argument, so
 * temporary files replace the machine's own. Kernel release and architecture still depend on where
 * the tests run and are only checked for being non-empty.
 */
#include "framework/services/os_info.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace parlavo::fw {
namespace {

TEST(OsInfo, PosixLocalesBecomeLanguageTags) {
  struct Case {
    const char* posix;
    std::optional<std::string> tag;
  };
  // Encoding and modifier are cut off and the underscore becomes a hyphen, so de_CH.UTF-8 gives
  // de-CH. C (also with an encoding), POSIX and the empty name give no tag.
  for (const auto& c : std::vector<Case>{{"de_CH.UTF-8", "de-CH"},
                                         {"en_US.utf8@euro", "en-US"},
                                         {"fr", "fr"},
                                         {"C", std::nullopt},
                                         {"C.UTF-8", std::nullopt},
                                         {"POSIX", std::nullopt},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(posix_locale_to_bcp47(c.posix), c.tag) << c.posix;
  }
}

TEST(OsInfo, ReadsOsReleaseAndUname) {
  testing::TempDir dir;
  testing::write_file(dir.path / "os-release", "NAME=\"Debian GNU/Linux\"\n# comment\nVERSION_ID=\"12\"\n");
  const auto info = read_os_info({dir.path / "os-release"});
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.family, "unix");
  EXPECT_EQ(info.version, "12");
  EXPECT_EQ(info.distribution, "Debian GNU/Linux");
  EXPECT_EQ(info.distribution_version, "12");
  EXPECT_FALSE(info.kernel_release.empty());
  EXPECT_FALSE(info.arch.empty());
  // Without os-release the kernel release stands in for the version, and
  // the distribution is the format's default name.
  const auto bare = read_os_info({dir.path / "missing"});
  // Compared with the first read, as the release string differs from machine to machine.
  EXPECT_EQ(bare.version, info.kernel_release);
  EXPECT_EQ(bare.distribution, "Linux");
  EXPECT_EQ(bare.distribution_version, "");
}

TEST(OsInfo, TheVendorFileStandsInWhenTheSystemOneIsMissing) {
  testing::TempDir dir;
  testing::write_file(dir.path / "lib-os-release", "NAME=Fedora\nVERSION_ID=40\n");
  const auto info = read_os_info({dir.path / "etc-os-release", dir.path / "lib-os-release"});
  EXPECT_EQ(info.distribution, "Fedora");
  EXPECT_EQ(info.distribution_version, "40");
  // The first file wins when both are there.
  testing::write_file(dir.path / "etc-os-release", "NAME=Debian\n");
  EXPECT_EQ(read_os_info({dir.path / "etc-os-release", dir.path / "lib-os-release"}).distribution, "Debian");
}

TEST(OsInfo, OsReleaseValuesAreReadAsShellAssignments) {
  struct Case {
    const char* line;
    std::optional<std::string> name;  // none: the line sets nothing
  };
  // Single quotes keep their text as it is, double quotes resolve a backslash only before a quote,
  // dollar, backtick or backslash, and adjacent pieces join, so "Open"'SUSE' gives OpenSUSE. A
  // quote left open, a comment or a line without an equals sign sets nothing.
  for (const auto& c : std::vector<Case>{
           {"NAME=Debian", "Debian"},
           {"NAME=\"Debian GNU/Linux\"", "Debian GNU/Linux"},
           {"NAME='Arch Linux'", "Arch Linux"},
           {"NAME=\"Say \\\"hi\\\" \\$HOME \\`x\\` \\\\ end\"", "Say \"hi\" $HOME `x` \\ end"},
           {"NAME=\"a\\nb\"", "a\\nb"},  // other escapes stay as written in double quotes
           {"NAME='it''s'", "its"},
           {"NAME=\"Open\"'SUSE'", "OpenSUSE"},
           {"NAME=Plain\\ Word", "Plain Word"},
           {"NAME=\"trailing\"   ", "trailing"},
           {"  NAME=Indented", "Indented"},
           {"NAME=\"\"", ""},
           {"NAME=\"unterminated", std::nullopt},
           {"# NAME=Commented", std::nullopt},
           {"NAME", std::nullopt},
       }) {
    const auto values = parse_os_release(std::string(c.line) + "\n");
    const auto found = values.find("NAME");
    // A missing key becomes nullopt, which keeps NAME="" (set, but empty) apart from a line that
    // sets nothing.
    EXPECT_EQ(found == values.end() ? std::nullopt : std::optional<std::string>(found->second), c.name) << c.line;
  }
  // Later assignments win; other keys are kept beside.
  const auto values = parse_os_release("NAME=A\nVERSION_ID=\"1.2\"\r\nNAME=B");
  EXPECT_EQ(values.at("NAME"), "B");
  EXPECT_EQ(values.at("VERSION_ID"), "1.2");
}

}  // namespace
}  // namespace parlavo::fw
