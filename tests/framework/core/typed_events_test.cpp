/*
 * Checks typed events, the large-stack thread helper and the ways the app ends its process. A
 * typed event finds its name through a table held in the app's state, and its payload through
 * to_json. Fatal cases build their fixture inside EXPECT_EXIT, so the app lives and dies in the
 * child process.
 */
#include "framework/event/typed_events.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include "framework/core/large_stack.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::fw {
namespace {

struct ModelStateChanged {
  std::string state;
};
// Found by argument-dependent lookup, so it must stay in the same namespace as the event type.
void to_json(nlohmann::json& j, const ModelStateChanged& e) { j = {{"state", e.state}}; }
struct Undeclared {};
void to_json(nlohmann::json& j, const Undeclared&) { j = nullptr; }

TEST(TypedEvents, TheTableNamesTheEvent) {
  testing::AppFixture f;
  // The table must be managed before the first emit, which otherwise ends the process.
  f.app->state().manage(
      std::make_shared<EventNameTable>(EventNameTable().declare<ModelStateChanged>("model-state-changed")));
  // The listener is registered only once the loop has run, hence the settle before emitting.
  f.host->page("main").listen("model-state-changed", 4);
  f.settle();
  ASSERT_TRUE(emit_typed_event(*f.app, ModelStateChanged{"loaded"}));
  f.settle();
  ASSERT_EQ(f.host->page("main").received().size(), 1u);
  EXPECT_EQ(f.host->page("main").received()[0].payload.text, R"({"state":"loaded"})");
}

TEST(TypedEventsDeathTest, AMissingTableOrAnUndeclaredTypeIsFatal) {
  EXPECT_EXIT(
      {
        testing::AppFixture f;
        (void)emit_typed_event(*f.app, ModelStateChanged{"x"});
      },
      ::testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for parlavo::fw::EventNameTable");
  // Here the table exists but is empty, so the failure is about the type and not the missing
  // state.
  EXPECT_EXIT(
      {
        testing::AppFixture f;
        f.app->state().manage(std::make_shared<EventNameTable>());
        (void)emit_typed_event(*f.app, Undeclared{});
      },
      ::testing::ExitedWithCode(101), "event type .*Undeclared is not declared");
}

TEST(LargeStack, RunsOnAThreadWithTheAskedStackAndReportsAnEscapingException) {
  auto size = run_on_large_stack(8u << 20, [] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t bytes = 0;
    pthread_attr_getstacksize(&attr, &bytes);
    pthread_attr_destroy(&attr);
    return bytes;
  });
  ASSERT_TRUE(size);
  // At least 8 MiB, since the system may round the size up.
  EXPECT_GE(*size, 8u << 20);
  // The explicit return type is needed: a body that only throws would deduce void.
  auto panicked = run_on_large_stack(1u << 20, []() -> int { throw std::runtime_error("context broke"); });
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().kind, ThreadOutcome::Kind::Panicked);
  EXPECT_EQ(panicked.error().message, "context broke");
}

TEST(AppExitDeathTest, WithoutALoopExitEndsTheProcessAtOnceWithTheCode) {
  EXPECT_EXIT(
      {
        testing::AppFixture f;
        f.app->main_thread().close();
        f.app->exit(5);
      },
      ::testing::ExitedWithCode(5), "");
}

TEST(AppExitDeathTest, RunAndExitEndsTheProcessWithTheExitCode) {
  EXPECT_EXIT(
      {
        testing::AppFixture f({}, [](AppBuilder& b) {
          // Exit is requested during set-up, before the loop runs; the code 4 must survive until
          // run_and_exit.
          b.setup([](App& app) -> std::expected<void, std::string> {
            app.exit(4);
            return {};
          });
        });
        run_and_exit(*f.app);
      },
      ::testing::ExitedWithCode(4), "");
}

}  // namespace
}  // namespace parlavo::fw
