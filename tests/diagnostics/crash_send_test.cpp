// Crash reports sent as support messages of the kind "crash" through the
// fake service: the automatic pass, the button, and the two racing.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "diagnostics/crash/crash_module.hpp"
#include "tests/diagnostics/service_fixture.hpp"

namespace parlavo::diagnostics_test {
namespace {

using namespace diagnostics::crash;

// Seeds three reports one second apart, so an automatic pass takes r0 first. They carry version
// 0.9.0 while the module runs as 1.0.5, which lets the tests see which version lands where in the
// message.
class CrashSendTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    CrashServices services;
    services.app_version = "1.0.5";
    services.install_capture = false;
    crash_ = std::make_unique<CrashModule>(std::move(services));
    crash_->init(data_dir());
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(write_report(crash_dir(), {"r" + std::to_string(i), CrashKind::panic, "2026-01-01T00:00:0" + std::to_string(i) + "Z",
                                             "0.9.0", "broke at /home/anna/x", "src/a.cpp:7", "main"}));
    }
    write_log("start\nopened /home/anna/notes.txt\n");
  }
  // Must name the folder the module uses under the data folder given to init; otherwise the seeded
  // reports would not be found.
  std::filesystem::path crash_dir() const { return data_dir() / "crash-reports"; }
  bool exists(const std::string& id) const { return std::filesystem::exists(crash_dir() / (id + ".json")); }
  CrashSendContext context() const { return {"de-DE", log_dir()}; }

  std::unique_ptr<CrashModule> crash_;
};

// Only the second post gets the 503. So r0 is sent and its file deleted, r1 is tried and kept, and
// r2 is never tried, which is why the journal holds two posts and not three.
TEST_F(CrashSendTest, AutomaticPassStopsAtTheFirstFailure) {
  LogCapture logs;
  sign_in();
  answer("/v1/messages", 503, {}, fake_service::Rule::Mode::Nth, 2);
  crash_->send_all_reports(*state_, context());
  const auto sent = posts("/v1/messages");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_FALSE(exists("r0"));
  EXPECT_TRUE(exists("r1"));
  EXPECT_TRUE(exists("r2"));
  EXPECT_TRUE(logged(logs, "crash: automatic send stopped (service_failed); the reports stay"));
  EXPECT_TRUE(logged(logs, "crash: report r0 sent"));

  const auto body = nlohmann::json::parse(sent[0].body);
  EXPECT_EQ(body["kind"], "crash");
  // The version in the text is that of the run that broke, taken from the report; `app_version`
  // below is that of the app doing the sending.
  EXPECT_EQ(body["body"],
            "Crash report: panic\nat: 2026-01-01T00:00:00Z\nversion: 0.9.0\nthread: main\nlocation: src/a.cpp:7\n"
            "message: broke at /home/anna/x");
  EXPECT_EQ(body["app_version"], "1.0.5");
  // Only the language part of "de-DE" is sent.
  EXPECT_EQ(body["locale"], "de");
  EXPECT_EQ(body["log"], "start\nopened /home/…/notes.txt\n");
  EXPECT_FALSE(body.contains("dictation"));
}

TEST_F(CrashSendTest, SignedOutKeepsTheReport) {
  LogCapture logs;
  EXPECT_EQ(crash_->send_report(*state_, context(), "r0"), std::unexpected(std::string("not_signed_in")));
  EXPECT_TRUE(exists("r0"));
  crash_->send_all_reports(*state_, context());
  EXPECT_TRUE(logged(logs, "crash: automatic send stopped (not_signed_in); the reports stay"));
  EXPECT_TRUE(posts("/v1/messages").empty());
}

// An id that is no plain name gets the same answer as a missing report, although "r0" itself
// exists. The module `off` is never given a data folder through init, so it answers "unsupported".
TEST_F(CrashSendTest, GoneAndUnsupported) {
  sign_in();
  EXPECT_EQ(crash_->send_report(*state_, context(), "missing"), std::unexpected(std::string("gone")));
  EXPECT_EQ(crash_->send_report(*state_, context(), "../r0"), std::unexpected(std::string("gone")));
  CrashModule off({});
  EXPECT_EQ(off.send_report(*state_, context(), "r0"), std::unexpected(std::string("unsupported")));
  EXPECT_TRUE(posts("/v1/messages").empty());
}

TEST_F(CrashSendTest, ButtonRacingAnAutomaticPassPostsOnce) {
  sign_in();
  // Signing in only stores a refresh token. Fetching the access token here gets the renewal done
  // before the two threads start.
  ASSERT_TRUE(state_->access_token());
  hold("/v1/messages", "first");
  auto pass = std::async(std::launch::async, [&] { crash_->send_all_reports(*state_, context()); });
  // Waits until the pass has its r0 post held at the service, so the button can't get in first.
  ASSERT_TRUE(service_->wait_for_held("first", 1, std::chrono::seconds(20)));
  auto button = std::async(std::launch::async, [&] { return crash_->send_report(*state_, context(), "r0"); });
  service_->release("first");
  pass.get();
  EXPECT_TRUE(button.get());
  std::size_t r0_posts = 0;
  for (const auto& post : posts("/v1/messages")) {
    // The pass goes on to post r1 and r2, so r0's posts are told apart by the time in their body.
    // Each match adds 1.
    r0_posts += nlohmann::json::parse(post.body)["body"].get<std::string>().find("at: 2026-01-01T00:00:00Z") != std::string::npos;
  }
  EXPECT_EQ(r0_posts, 1u);
  EXPECT_FALSE(exists("r0"));
}

}  // namespace
}  // namespace parlavo::diagnostics_test
