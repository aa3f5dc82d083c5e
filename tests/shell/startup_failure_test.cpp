/*
 * Calls report_startup_failure with both outlets replaced by lambdas, so no window opens and the
 * test process lives on to check the result. Log, box and exit are reduced to a list of strings
 * whose order can be compared.
 */
#include "shell/startup_failure.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"

namespace parlavo::shell {
namespace {

using shell_test::LogCapture;

TEST(StartupFailure, LogsThenShowsTheBilingualBoxThenExitsWithOne) {
  LogCapture logs;
  std::vector<std::string> order;
  std::optional<fw::MessageBox> shown;
  StartupFailureOutlets outlets{
      .show_message =
          [&](const fw::MessageBox& box) {
            shown = box;
            // The error lines are counted inside the callback to show that logging came first;
            // counted after the call, the result would be 1 in either order.
            order.push_back("box after " + std::to_string(logs.at_least(spdlog::level::err).size()) + " error line(s)");
          },
      .exit = [&](int code) { order.push_back("exit " + std::to_string(code)); }};

  report_startup_failure(outlets, "history database", Error{"database disk image is malformed"});

  EXPECT_EQ(logs.messages("parlavo_app_lib", spdlog::level::err),
            std::vector<std::string>{"Failed to initialize history database: database disk image is malformed"});
  EXPECT_EQ(order, (std::vector<std::string>{"box after 1 error line(s)", "exit 1"}));
  // An ASSERT, because the checks below dereference shown.
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->title, "Parlavo");
  EXPECT_EQ(shown->kind, fw::MessageBox::Kind::Error);
  EXPECT_EQ(shown->buttons, fw::MessageBox::Buttons::Ok);
  EXPECT_EQ(shown->text,
            "Parlavo konnte nicht starten (history database) und beendet sich.\n"
            "database disk image is malformed\n"
            "\n"
            "Parlavo could not start (history database) and will close.\n"
            "database disk image is malformed");
}

}  // namespace
}  // namespace parlavo::shell
