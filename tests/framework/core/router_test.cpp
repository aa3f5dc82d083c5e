/*
 * Drives page calls through a test host into the app's dispatcher and checks how each one ends:
 * with a value, an error string, a transport fault, or no answer once its page has reloaded. A
 * call returns at once and its outcome is read later, after settle or the main loop has run, so
 * several calls can be queued and then checked together. Where a test uses Program, its handler
 * picks the way of answering by command name, and its record of executed commands separates a call
 * that was refused early from one whose handler did its work.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/command/args.hpp"
#include "framework/command/async_command.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::fw {
namespace {

using nlohmann::json;
using testing::AppFixture;
using testing::rejected;
using testing::resolved;

// A small program dispatcher: a sync command, an async one, one that keeps
// its responder, one that never answers, one that answers twice.
struct Program {
  // Written without a lock, both from the handler and from the spawned task. Tests read it after
  // the loop has been driven.
  std::vector<std::string> ran;
  std::optional<Responder> kept;

  // The returned handler, and the task it spawns, hold a pointer to this Program, so a test must
  // declare the Program before the fixture that uses it. Returning true claims the command;
  // returning false makes the dispatcher answer that it was not found.
  CommandHandler handler() {
    return [this](Invocation& inv) {
      if (inv.command == "dismiss_notice") {
        auto id = Args(inv).required<std::uint32_t>("id");
        // Nothing is recorded before the argument has parsed, so a rejected call leaves no trace
        // in `ran`.
        if (!id) {
          inv.responder.reject_text(id.error().message);
          return true;
        }
        ran.push_back("dismiss_notice " + std::to_string(*id));
        inv.responder.resolve(RawJson::null());
        return true;
      }
      if (inv.command == "open_help") {
        ran.push_back("open_help");
        inv.responder.reject(RawJson{json_string("not_signed_in")});
        return true;
      }
      if (inv.command == "check_model") {
        // The handler returns before the task runs. The task answers through its own Invocation,
        // not through `inv`, which is gone by then.
        spawn_command(inv, [this](Invocation& task) {
          ran.push_back("check_model task");
          task.responder.resolve(RawJson{R"({"ok":true})"});
        });
        return true;
      }
      if (inv.command == "keep_responder") {
        // Moving the responder out postpones the answer beyond the handler's return; claiming the
        // command without answering or keeping the responder gets the caller an error instead.
        kept.emplace(std::move(inv.responder));
        return true;
      }
      if (inv.command == "forget_to_answer") return true;
      if (inv.command == "answer_twice") {
        inv.responder.resolve(RawJson{"1"});
        inv.responder.resolve(RawJson{"2"});
        return true;
      }
      return false;
    };
  }
};

TEST(Dispatch, UnknownNamesAreAnsweredNotFound) {
  Program program;
  AppFixture f(program.handler());
  // Names must match exactly: a different case, a trailing space and a missing last letter are
  // each treated as unknown.
  for (const auto* name : {"Open_help", "open_help ", "open_hel", "plugin_x"}) {
    auto call = f.host->page("main").invoke(name, json::object());
    f.settle();
    EXPECT_EQ(call.outcome(), rejected(std::string("command ") + name + " not found")) << name;
  }
  EXPECT_TRUE(program.ran.empty());
}

TEST(Dispatch, AnswersAreValuesOrErrorStrings) {
  Program program;
  AppFixture f(program.handler());
  // 4294967295 is the largest value a u32 holds, so this id must pass while -1 below must fail.
  auto ok = f.host->page("notice_overlay").invoke("dismiss_notice", {{"id", 4294967295u}});
  auto failed = f.host->page("main").invoke("open_help", json::object());
  auto bad_args = f.host->page("main").invoke("dismiss_notice", {{"id", -1}});
  // The raw message has no `args` member at all; that is reported as a missing key, not as a
  // malformed message.
  auto no_args = f.host->page("main").call(R"({"cmd":"dismiss_notice"})");
  f.settle();
  EXPECT_EQ(ok.outcome(), resolved("null"));
  // The rejection carries raw JSON, so the quotes around the string are part of the expected text.
  EXPECT_EQ(failed.outcome(), (Answer{Answer::Kind::Rejected, "\"not_signed_in\""}));
  EXPECT_EQ(bad_args.outcome(),
            rejected("invalid args `id` for command `dismiss_notice`: invalid value: integer `-1`, expected u32"));
  EXPECT_EQ(no_args.outcome(), rejected("invalid args `id` for command `dismiss_notice`: missing required key id"));
  // Four calls but two entries: both calls with unusable arguments were answered before the
  // handler recorded anything.
  EXPECT_EQ(program.ran, (std::vector<std::string>{"dismiss_notice 4294967295", "open_help"}));
}

TEST(Dispatch, SyncCommandsRunOnTheMainThreadInArrivalOrder) {
  std::vector<std::pair<int, bool>> seen;
  // The handler needs the app, which exists only once the fixture is built from that handler. The
  // pointer breaks the circle and must be set before the first call is dispatched.
  AppFixture* fixture = nullptr;
  AppFixture f([&](Invocation& inv) {
    seen.emplace_back(inv.payload["id"].get<int>(), fixture->app->main_thread().is_current());
    inv.responder.resolve(RawJson::null());
    return true;
  });
  fixture = &f;
  // Even ids come from notice_overlay and odd ones from main, so the expected 0 to 4 shows that
  // order holds across windows and not just within one page.
  for (int i = 0; i < 5; ++i) f.host->page(i % 2 ? "main" : "notice_overlay").invoke("dismiss_notice", {{"id", i}});
  f.settle();
  EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}, {3, true}, {4, true}}));
}

TEST(Dispatch, AnAnswerFromAnotherThreadReachesThePageThroughTheMainThread) {
  Program program;
  AppFixture f(program.handler());
  auto call = f.host->page("main").invoke("keep_responder", json::object());
  f.settle();
  ASSERT_TRUE(program.kept);
  // Joining the worker before looking at the outcome proves that resolve has finished, so a still
  // empty outcome means the answer is waiting for the main loop and is not merely late.
  std::thread worker([&] { program.kept->resolve(RawJson{"42"}); });
  worker.join();
  EXPECT_FALSE(call.outcome());  // handed over, not yet on the main thread
  f.settle();
  EXPECT_EQ(call.outcome(), resolved("42"));
}

TEST(Dispatch, AnUnansweredInvocationIsAnsweredWithAnErrorAndASecondAnswerIsIgnored) {
  Program program;
  AppFixture f(program.handler());
  auto forgotten = f.host->page("main").invoke("forget_to_answer", json::object());
  auto twice = f.host->page("main").invoke("answer_twice", json::object());
  f.settle();
  EXPECT_EQ(forgotten.outcome(), rejected("command forget_to_answer did not answer"));
  // The handler resolved with 1 and then with 2; the first answer stands and the second changes
  // nothing.
  EXPECT_EQ(twice.outcome(), resolved("1"));
}

TEST(Dispatch, AnAsyncTaskRunsEvenWhenItsCallerHasGoneAndItsAnswerIsDropped) {
  Program program;
  AppFixture f(program.handler());
  auto call = f.host->page("main").invoke("check_model", json::object());
  f.host->pump();  // dispatched: the task is spawned, not run
  EXPECT_TRUE(program.ran.empty());
  // The reload comes between spawning and running the task, so the page that asked is gone when
  // the answer arrives. The task must still do its work, but the old call stays without an
  // outcome.
  f.host->page("main").reload();
  f.settle();
  EXPECT_EQ(program.ran, std::vector<std::string>{"check_model task"});
  EXPECT_FALSE(call.outcome());

  // A call made after the reload is answered normally, so only the earlier call's answer was
  // dropped.
  auto second = f.host->page("main").invoke("check_model", json::object());
  f.settle();
  EXPECT_EQ(second.outcome(), resolved(R"({"ok":true})"));
}

TEST(Dispatch, AnAsyncCommandOnRealWorkerThreadsAnswersThroughTheLoop) {
  auto owned = std::make_unique<FakeHost>();
  // Ownership of the host moves into the builder below; this plain pointer keeps it reachable for
  // the test.
  auto* host = owned.get();
  host->add_window("main");
  AppBuilder builder(std::move(owned), std::make_shared<ExecutorRuntime>(std::make_shared<Executor>()));
  // Atomic because the task writes it on a worker thread while the test reads it on the main
  // thread.
  std::atomic<bool> on_worker{false};
  builder.command_handler([&](Invocation& inv) {
    const auto main_id = std::this_thread::get_id();
    // `main_id` is captured by value because it is a local of the handler, which may have returned
    // before the worker runs the task. The flag belongs to the test body, which waits for the
    // answer, so a reference is enough.
    spawn_command(inv, [&, main_id](Invocation& task) {
      // Stored before resolving, so the flag is already set when the test sees the answer.
      on_worker = std::this_thread::get_id() != main_id;
      task.responder.resolve(RawJson{"7"});
    });
    return true;
  });
  AppContext context;
  context.access = testing::generated_table();
  auto app = std::move(builder).build(std::move(context));
  ASSERT_TRUE(app);
  auto call = host->page("main").invoke("count_words", json::object());
  // The answer is posted to the loop, which wakes this blocking iteration.
  while (!call.outcome()) g_main_context_iteration(host->loop().context(), TRUE);
  EXPECT_EQ(call.outcome(), resolved("7"));
  EXPECT_TRUE(on_worker);
}

TEST(Dispatch, FrameworkCommandsAreCheckedAgainstTheAccessTable) {
  AppFixture f;
  auto emit = f.host->page("recording_overlay").invoke("plugin:event|emit", {{"event", "x"}});
  auto size = f.host->page("main").invoke("plugin:window|set_size", json::object());
  auto theme = f.host->page("main").invoke("plugin:window|theme", json::object());
  auto version = f.host->page("main").invoke("plugin:app|version", json::object());
  // Same window label and same command as the call before it, which succeeds; only the origin
  // differs, so the refusal comes from the origin alone.
  auto remote = f.host->page("main");
  remote.set_local_origin(false);
  auto remote_call = remote.invoke("plugin:app|version", json::object());
  f.settle();
  EXPECT_EQ(emit.outcome(), rejected("Command plugin:event|emit not allowed by ACL"));
  EXPECT_EQ(size.outcome(), rejected("Command plugin:window|set_size not allowed by ACL"));
  // Granted, but not built on this platform: answered, never left hanging.
  EXPECT_EQ(theme.outcome(), rejected("command plugin:window|theme is not available on this platform"));
  // The version comes back as a JSON string, hence the inner quotes.
  EXPECT_EQ(version.outcome(), resolved("\"1.0.5\""));
  EXPECT_EQ(remote_call.outcome(), rejected("Command plugin:app|version not allowed by ACL"));
}

TEST(Dispatch, AHostMayProvideAGrantedFrameworkCommand) {
  AppFixture f({}, [](AppBuilder& b) {
    // The host's handler runs after the access check and receives its result. Answering with the
    // window label and the number of admission entries makes that result visible: 2 for main, 1
    // for recording_overlay.
    b.framework_command("plugin:window|theme", [](Invocation& inv, const AccessTable::Admission& admission) {
      inv.responder.resolve(
          RawJson{json_string(inv.caller.window_label + " " + std::to_string(admission.entries.size()))});
    });
  });
  auto main = f.host->page("main").invoke("plugin:window|theme", json::object());
  auto overlay = f.host->page("recording_overlay").invoke("plugin:window|theme", json::object());
  f.settle();
  EXPECT_EQ(main.outcome(), resolved("\"main 2\""));
  EXPECT_EQ(overlay.outcome(), resolved("\"recording_overlay 1\""));
}

TEST(Dispatch, OversizedOrTooDeepMessagesAreTransportFaultsAndStillAnswered) {
  Program program;
  AppFixture f(program.handler());
  // The outer object and `args` are the first two levels, so `depth - 2` arrays make up the rest:
  // nested(64) holds 62 brackets and nested(65) holds 63. `depth` must be at least 2, or the count
  // wraps around.
  const auto nested = [](int depth) {
    return R"({"cmd":"dismiss_notice","args":{"id":1,"x":)" + std::string(depth - 2, '[') +
           std::string(depth - 2, ']') + "}}";
  };
  std::string big = R"({"cmd":"dismiss_notice","args":{"id":1,"pad":")";
  // Pads the message to one byte over 16 MiB, 16777217 in total; the 3 subtracted leaves room for
  // the closing quote and two braces added next.
  big += std::string((16u << 20) + 1 - big.size() - 3, 'a');
  big += "\"}}";
  ASSERT_EQ(big.size(), (16u << 20) + 1);

  auto deepest_allowed = f.host->page("main").call(nested(64));
  auto too_deep = f.host->page("main").call(nested(65));
  auto too_big = f.host->page("main").call(big);
  // Cut off after the colon, so it is not valid JSON and no command name can be read from it.
  auto garbage = f.host->page("main").call("{\"cmd\":");
  f.settle();
  EXPECT_EQ(deepest_allowed.outcome(), resolved("null"));
  ASSERT_TRUE(too_deep.outcome());
  EXPECT_EQ(too_deep.outcome()->kind, Answer::Kind::TransportFault);
  EXPECT_EQ(too_deep.outcome()->text, "message nested deeper than 64 levels");
  ASSERT_TRUE(too_big.outcome());
  EXPECT_EQ(too_big.outcome()->kind, Answer::Kind::TransportFault);
  ASSERT_TRUE(garbage.outcome());
  EXPECT_EQ(garbage.outcome()->kind, Answer::Kind::TransportFault);
  // Only the message at exactly 64 levels reached the handler; its extra `x` argument did no harm.
  EXPECT_EQ(program.ran, std::vector<std::string>{"dismiss_notice 1"});
}

TEST(Dispatch, AMissingStateForAParameterIsAnErrorNamingParameterAndCommand) {
  struct HistoryManager {};
  StateRegistry state;
  // The names in the error are the strings passed here, not derived from the type, so they can
  // match what the caller calls the parameter.
  auto missing = state_arg<HistoryManager>(state, "historyManager", "get_history_entries");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "managed state `historyManager` for command `get_history_entries` is missing");
  state.manage(std::make_shared<HistoryManager>());
  EXPECT_TRUE(state_arg<HistoryManager>(state, "historyManager", "get_history_entries"));
}

}  // namespace
}  // namespace parlavo::fw
