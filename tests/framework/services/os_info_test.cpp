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
  const auto info = read_os_info(dir.path / "os-release");
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.family, "unix");
  EXPECT_EQ(info.version, "12");
  EXPECT_EQ(info.distribution, "Debian GNU/Linux");
  EXPECT_FALSE(info.kernel_release.empty());
  EXPECT_FALSE(info.arch.empty());
  // Without os-release the kernel release stands in for the version.
  EXPECT_EQ(read_os_info(dir.path / "missing").version, info.kernel_release);
}

}  // namespace
}  // namespace parlavo::fw
