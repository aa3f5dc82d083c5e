/*
 * Checks how an engine log call, a numeric level with raw text, becomes a spdlog line, and how a
 * version string is cut to its leading number. The log tests create a LogCapture first, call
 * log_callback directly and read back the captured lines, so no model has to be loaded.
 */
#include <gtest/gtest.h>

#include "engine/bindings/library.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::transcribe_cpp {
namespace {

using parlavo::testing::LogCapture;

TEST(LogCallback, EngineLevelsAndLineFeeds) {
  struct Case {
    std::int32_t engine_level;
    const char* text;
    std::optional<spdlog::level::level_enum> logged_at;
    std::string message;
  };
  // Engine levels 1 to 4 map to info, warn, err and debug, and 5 to info again; 0, 6 and a null
  // text log nothing. Trailing line feeds are dropped, so "\n\n" still gives one line, an empty
  // one. The byte FF cannot occur in UTF-8 and becomes U+FFFD.
  const std::vector<Case> cases{
      {1, "loaded\n", spdlog::level::info, "loaded"},
      {2, "careful", spdlog::level::warn, "careful"},
      {3, "broken\n", spdlog::level::err, "broken"},
      {4, "detail\n\n", spdlog::level::debug, "detail"},
      {5, "continued", spdlog::level::info, "continued"},
      {4, "\n\n", spdlog::level::debug, ""},
      {1, "bad \xff byte", spdlog::level::info, "bad \xEF\xBF\xBD byte"},
      {0, "level zero", std::nullopt, ""},
      {6, "level six", std::nullopt, ""},
      {1, nullptr, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    log_callback(c.engine_level, c.text, nullptr);
    auto lines = capture.lines();
    if (!c.logged_at) {
      EXPECT_TRUE(lines.empty()) << "level " << c.engine_level;
      continue;
    }
    ASSERT_EQ(lines.size(), 1U) << "level " << c.engine_level;
    EXPECT_EQ(lines[0].logger, "transcribe_cpp::logging");
    EXPECT_EQ(lines[0].level, *c.logged_at);
    EXPECT_EQ(lines[0].message, c.message);
  }
}

TEST(LogCallback, BelowTheEnabledLevelNothingIsLogged) {
  LogCapture capture;
  // Engine level 4 maps to debug, which ranks below info.
  log::set_level(spdlog::level::info);
  log_callback(4, "debug detail", nullptr);
  EXPECT_TRUE(capture.lines().empty());
}

TEST(BaseVersion, LeadingDigitsAndDots) {
  EXPECT_EQ(base_version("0.1.3"), "0.1.3");
  EXPECT_EQ(base_version("0.1.3-rc2"), "0.1.3");
  EXPECT_EQ(base_version("0.1.3."), "0.1.3");
  // A dot counts only with a digit after it, so both trailing dots go.
  EXPECT_EQ(base_version("0.1.3..beta"), "0.1.3");
  EXPECT_EQ(base_version("v0.1.3"), "");
  EXPECT_EQ(base_version(""), "");
}

}  // namespace
}  // namespace parlavo::transcribe_cpp
