// Command mode's editor is the service's command-editing call: answers and
// refusals of the fake service arrive as command mode's answer and kinds.

#include <gtest/gtest.h>

#include "dictation/command_run.hpp"
#include "tests/hosted/support.hpp"

namespace parlavo::dictation {
namespace {

using delivery::command_mode::CommandAnswer;
using delivery::command_mode::RefineError;

class CommandEditorTest : public hosted_test::HostedFixture {};

TEST_F(CommandEditorTest, TheServicesAnswersAndRefusals) {
  struct Case {
    const char* name;
    int status;  // 0: signed out, nothing scripted
    std::string body;
    std::expected<CommandAnswer, RefineError> expected;
  };
  const std::vector<Case> cases{
      {"an edit", 200, R"({"text":"HELLO","refined_by":"m1"})", CommandAnswer{"HELLO", "m1"}},
      {"an edit without its model", 200, R"({"text":"HELLO"})", CommandAnswer{"HELLO", ""}},
      {"not an edit", 422, R"({"error":"not_an_edit"})", std::unexpected(RefineError::NotAnEdit)},
      {"an unusable answer", 502, R"({"error":"unusable_answer"})", std::unexpected(RefineError::UnusableAnswer)},
      {"a blank answer", 200, R"({"text":"  "})", std::unexpected(RefineError::Empty)},
      {"too many requests", 429, "", std::unexpected(RefineError::RateLimited)},
      {"a failing service", 503, "", std::unexpected(RefineError::ServiceFailed)},
      {"signed out", 0, "", std::unexpected(RefineError::NotSignedIn)},
  };
  auto editor = make_hosted_command_editor(std::make_shared<hosted::ServiceContext>(context_));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asked = editor;
    if (c.status == 0) {
      // A device with no stored account, beside the signed-in one.
      {
        std::lock_guard lock(vault_->mutex);
        vault_->secret.reset();
      }
      auto signed_out = make_context(make_state(service_->base()));
      asked = make_hosted_command_editor(std::make_shared<hosted::ServiceContext>(signed_out));
    } else {
      fake_service::Action action;
      action.status = c.status;
      action.body = c.body;
      script_action("POST", "/v1/command", action);
    }
    const auto answer = asked->command({"hello", "shout it", {"Grafana"}});
    ASSERT_EQ(answer.has_value(), c.expected.has_value());
    if (answer) {
      EXPECT_EQ(answer->text, c.expected->text);
      EXPECT_EQ(answer->refined_by, c.expected->refined_by);
    } else {
      EXPECT_EQ(answer.error(), c.expected.error());
    }
  }
  // Every call but the signed-out one reached the service with the request.
  const auto sent = entries("/v1/command");
  ASSERT_EQ(sent.size(), cases.size() - 1);
  EXPECT_EQ(sent.front().body, R"({"text":"hello","instruction":"shout it","terms":["Grafana"]})");
}

}  // namespace
}  // namespace parlavo::dictation
