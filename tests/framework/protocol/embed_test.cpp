/*
 * Checks what the embedding step produces and the helpers it is made of. The first test reads back
 * a generated fixture context, with its configuration, file keys and script hashes. The others
 * call the helpers directly: the configuration parser, the search for inline scripts and the
 * writer of C++ string literals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/embed/app_config_json.hpp"
#include "framework/embed/front_end.hpp"
#include "framework/embed/generate.hpp"
#include "fw_fixture_context/embedded_context.hpp"

namespace parlavo::fw {
namespace {

using ::testing::HasSubstr;

TEST(FwEmbed, TheGeneratedContextCarriesTheConfigurationAndEveryFile) {
  const auto context = fixture::embedded_context();
  EXPECT_EQ(context.config.product_name, "Parlavo");
  EXPECT_EQ(context.config.version, "1.0.5");
  EXPECT_EQ(context.config.package.internal_name, "parlavo");
  EXPECT_EQ(context.config.dev_url, "http://localhost:1420/");
  EXPECT_THAT(context.config.security.csp, HasSubstr("style-src 'self' 'unsafe-inline'; img-src"));
  EXPECT_EQ(context.config.updater.endpoints,
            std::vector<std::string>{"https://service.parlavo.test/releases/stable/latest.json"});

  std::vector<std::string> keys;
  for (const auto& entry : context.assets.list()) keys.emplace_back(entry.key);
  // The comparison includes the order: keys are expected sorted by byte. notice-Fx1notice.js
  // precedes notice-Fx1noticec.css because '.' sorts before 'c'.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "/assets/main-Fx1main.js", "/assets/main-Fx1mcss.css", "/assets/notice-Fx1notice.js",
                      "/assets/notice-Fx1noticec.css", "/assets/overlay-Fx1overlay.js",
                      "/assets/overlay-Fx1overlayc.css", "/assets/theme-Fx1them.js", "/index.html",
                      "/release-notes/0.9.0/overlay.png", "/src/notice/index.html", "/src/overlay/index.html"}));
  // One hash for each of the four script files listed above.
  EXPECT_EQ(context.assets.hashes("/index.html").size(), 4u);
}

TEST(FwEmbed, ConfigurationErrorsNameTheKey) {
  const auto missing = embed::parse_app_config(R"({"productName": "Parlavo"})");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr("\"identifier\""));

  // Valid JSON, but an array where an object is needed.
  EXPECT_FALSE(embed::parse_app_config("[1, 2]"));
  // Filled in far enough for parsing to reach the scope entry, so the error quotes the bad depth
  // and not a missing key.
  const auto depth = embed::parse_app_config(R"({"productName": "P", "identifier": "i", "version": "1.0.0",
      "package": {"name": "P", "description": "P", "internalName": "p"},
      "build": {"devUrl": "http://localhost:1420/", "frontendDist": "../dist"},
      "app": {"security": {"csp": "default-src 'self'", "assetScope": {"allow": [{"path": "/x", "depth": "deep"}]}}}})");
  ASSERT_FALSE(depth);
  EXPECT_THAT(depth.error().message, HasSubstr("\"deep\""));
}

TEST(FwEmbed, InlineScriptsOfAPageAreHashedExternalOnesAreNot) {
  // The tags differ on purpose: upper case, a line break after the tag name and an unquoted
  // attribute must all be recognised. Only src keeps a script out of the result.
  const auto scripts = embed::inline_scripts(
      "<script type=\"module\" src=\"/a.js\"></script><SCRIPT>let a = 1;</SCRIPT><script\ntype=x>b()</script>");
  EXPECT_EQ(scripts, (std::vector<std::string>{"let a = 1;", "b()"}));
}

// Escapes are written as three octal digits, and an octal escape ends after three. \377 followed
// by 1 therefore stays two characters, and the newline becomes \012.
TEST(FwEmbed, StringLiteralsEscapeEveryByteThatCouldChangeTheirMeaning) {
  // "?" would start a trigraph, a hex escape would swallow the "1" after it.
  EXPECT_EQ(embed::cpp_string_literal("a?\"\\\n\xff" "1"), R"("a\077\042\134\012\3771")");
}

}  // namespace
}  // namespace parlavo::fw
