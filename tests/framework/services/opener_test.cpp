/*
 * Checks which addresses a page may open and what reaches the desktop launcher. The first test
 * puts plain strings to the scope rules in the generated access table. The second sends page calls
 * through the fake host, with a recording launcher in place of the real one, and then calls the
 * service directly.
 */
#include "framework/services/opener.hpp"

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"

namespace parlavo::fw {
namespace {

// Keeps what it is asked to open, in call order, and reports success each time. Paths carry a
// "path " or "reveal " prefix and URLs none, so one list shows which method was called.
struct RecordingLauncher : Launcher {
  std::vector<std::string> opened;
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  Status open_path(const std::filesystem::path& path) override {
    opened.push_back("path " + path.string());
    return {};
  }
  Status reveal(const std::filesystem::path& path) override {
    opened.push_back("reveal " + path.string());
    return {};
  }
};

TEST(OpenerScope, PageUrlsAreLimitedToMailPhoneAndWebAddresses) {
  const auto scope = testing::generated_table()->data().global_scopes.at("opener");
  struct Case {
    const char* url;
    bool allowed;
  };
  // The scheme is matched without regard to case, and https needs its two slashes.
  for (const auto& c : std::vector<Case>{{"https://parlavo.example/help", true},
                                         {"http://localhost:8080/", true},
                                         {"HTTPS://PARLAVO.EXAMPLE/", true},
                                         {"mailto:support@parlavo.example", true},
                                         {"tel:+41000000", true},
                                         {"file:///etc/passwd", false},
                                         {"javascript:alert(1)", false},
                                         {"data:text/html,hi", false},
                                         {"ms-settings:privacy", false},
                                         {"https:no-slashes", false},
                                         {"", false}}) {
    EXPECT_EQ(url_in_scope(c.url, scope), c.allowed) << c.url;
  }
}

TEST(OpenerScope, PageCallsAreScopeCheckedAndCoreCallsAreNot) {
  auto launcher = std::make_shared<RecordingLauncher>();
  testing::AppFixture f({}, [&](AppBuilder& b) { b.service(std::make_shared<Opener>(launcher)); });
  auto ok = f.host->page("main").invoke("plugin:opener|open_url", {{"url", "https://parlavo.example/"}});
  auto refused = f.host->page("main").invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
  // This address would pass the scope, so the refusal comes from what the window itself is
  // permitted to call.
  auto overlay = f.host->page("notice_overlay").invoke("plugin:opener|open_url", {{"url", "https://x.example/"}});
  f.settle();
  EXPECT_EQ(ok.outcome(), testing::resolved("null"));
  EXPECT_EQ(refused.outcome(), testing::rejected("Not allowed to open url file:///etc/passwd"));
  EXPECT_EQ(overlay.outcome(), testing::rejected("Command plugin:opener|open_url not allowed by ACL"));

  ASSERT_TRUE(f.app->service<Opener>().open_path("/home/user/.local/share/com.parlavo.app/logs"));
  // The refused file address and the overlay's call are absent, so both were stopped before the
  // launcher.
  EXPECT_EQ(launcher->opened, (std::vector<std::string>{"https://parlavo.example/",
                                                        "path /home/user/.local/share/com.parlavo.app/logs"}));
}

}  // namespace
}  // namespace parlavo::fw
