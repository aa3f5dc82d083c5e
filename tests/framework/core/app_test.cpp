/*
 * Tests the life of an App: building it, running its loop, closing windows, exiting and
 * restarting. Most tests pass a lambda to AppFixture that adds services and handlers to the
 * AppBuilder, then drive the app and compare what was recorded. Order is the main subject:
 * services start before the ready event and setup, and they stop in reverse after the exit
 * handlers. The restart test depends on the same order for its last writes to the store.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "framework/services/store.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::fw {
namespace {

using testing::AppFixture;

// Writes its start and exit into a log owned by the test. The log is held by reference, so it must
// be declared before the fixture and outlive the services.
struct Recorder : Service {
  Recorder(std::vector<std::string>& log, std::string name) : log(log), name(std::move(name)) {}
  void on_start(App&) override { log.push_back(name + " start"); }
  void on_exit(App&) override { log.push_back(name + " exit"); }
  std::vector<std::string>& log;
  std::string name;
};
// First and Second differ only in type, so the builder is given two services of distinct types.
struct First : Recorder {
  using Recorder::Recorder;
};
struct Second : Recorder {
  using Recorder::Recorder;
};

TEST(AppRun, SetupRunsOnTheFirstLoopTurnAndExitRunsHandlersThenServicesInReverse) {
  std::vector<std::string> log;
  AppFixture f({}, [&](AppBuilder& b) {
    b.service(std::make_shared<First>(log, "first"))
        .service(std::make_shared<Second>(log, "second"))
        .on_run_event([&](const RunEvent& e) {
          // Indexed by the numeric value of the event kind, so the names must stay in the order of
          // the enumerators.
          static const char* names[] = {"ready", "exit requested", "exit"};
          log.push_back(std::string(names[static_cast<int>(e.kind)]) + " " + std::to_string(e.exit_code));
        })
        .setup([&](App& app) -> std::expected<void, std::string> {
          // Only the loop thread writes to the log, which is why it needs no lock; the extra
          // thread started below merely asks for the exit. Since setup blocks the loop in join(),
          // exit() must return without waiting for the main thread, or both would hang.
          log.push_back(std::string("setup on main: ") + (app.main_thread().is_current() ? "yes" : "no"));
          // Asked from another thread, as the tray or a forwarded --quit would.
          std::thread([&app] { app.exit(3); }).join();
          return {};
        });
  });
  EXPECT_TRUE(log.empty());  // nothing runs before the loop does
  // The code given to exit(3) travels through both exit events and comes back as the result of
  // run().
  EXPECT_EQ(f.app->run(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"first start", "second start", "ready 0", "setup on main: yes",
                                           "exit requested 3", "exit 3", "second exit", "first exit"}));
  // The loop has ended: posting fails.
  EXPECT_FALSE(f.app->main_thread().post([] {}));
}

// EXPECT_EXIT runs the block in a child process and matches the text against its standard error.
// The fixture is created inside the block so that the app which ends the process belongs to the
// child.
TEST(AppRunDeathTest, ASetupErrorIsFatal) {
  EXPECT_EXIT(
      {
        AppFixture f({}, [](AppBuilder& b) {
          b.setup([](App&) -> std::expected<void, std::string> { return std::unexpected("no database"); });
        });
        f.app->run();
      },
      ::testing::ExitedWithCode(101), "the setup step failed: no database");
}

TEST(AppRun, CloseRequestsReachTheWindowEventHandler) {
  std::vector<std::string> seen;
  AppFixture f({}, [&](AppBuilder& b) {
    b.on_window_event([&](const WindowEvent& e) {
      seen.push_back(e.label);
      // Without this call the window closes, as notice_overlay does; the handler sees both
      // requests either way.
      if (e.kind == WindowEvent::Kind::CloseRequested && e.label == "main") e.prevent_close();
    });
  });
  f.host->request_close("main");
  f.host->request_close("notice_overlay");
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "notice_overlay"}));
  EXPECT_NE(f.host->window("main"), nullptr);
  EXPECT_EQ(f.host->window("notice_overlay"), nullptr);
}

// Managed objects are looked up by type, so the second int has no place of its own, and get<int>()
// still gives 1.
TEST(AppBuild, ASecondManagedObjectOfATypeKeepsTheFirst) {
  AppFixture f({}, [](AppBuilder& b) { b.manage(std::make_shared<int>(1)).manage(std::make_shared<int>(2)); });
  EXPECT_EQ(*f.app->state().get<int>(), 1);
}

// build() consumes the builder, hence the std::move, and reports the empty context as an error
// value.
TEST(AppBuild, WithoutAnAccessTableBuildingFails) {
  AppBuilder builder(std::make_unique<FakeHost>(), std::make_shared<ManualRuntime>());
  auto app = std::move(builder).build(AppContext{});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().message, "building the application failed: no access table");
}

// The new start gets this run's arguments and each added switch once.
TEST(AppRestart, KeepsTheRecordedArgumentsAndAddsNoSwitchTwice) {
  AppFixture f;
  f.app->set_process_args({"/opt/parlavo/parlavo", "--start-hidden", "--debug"});
  // The recorded first argument is the old program path and is replaced by the new one; the rest
  // keep their order.
  EXPECT_EQ(f.app->restart_args("/opt/parlavo.new/parlavo", {}),
            (std::vector<std::string>{"/opt/parlavo.new/parlavo", "--start-hidden", "--debug"}));
  // "--debug" is already recorded and is not repeated, while the new switch goes to the end.
  EXPECT_EQ(f.app->restart_args("/opt/parlavo/parlavo", {"--debug", "--fresh-webview-profile"}),
            (std::vector<std::string>{"/opt/parlavo/parlavo", "--start-hidden", "--debug", "--fresh-webview-profile"}));
}

// Restart replaces the process in place, with this run's arguments; the
// exit handlers run and pending store writes reach the file first. Runs in
// a child process, which the exec replaces.
TEST(AppRestart, RunsTheExitPathThenExecsInPlace) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("fw-restart-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // This runtime never runs the quiet-period timer: only the restart writes.
    auto timers = std::make_shared<ManualRuntime>();
    // Declared before the fixture because the exit handler captures it by reference; it is filled
    // once the app is built and the service can open the file.
    std::shared_ptr<runtime::KvStore> store;
    AppFixture f({}, [&](AppBuilder& b) {
      b.service(std::make_shared<KvStoreService>(dir, timers)).on_run_event([&](const RunEvent& e) {
        // An exit handler's own last write, as the settings' flush at exit.
        if (e.kind == RunEventKind::Exit && e.restart) store->set("exit handler", true);
      });
    });
    store = f.app->service<KvStoreService>().open("settings_store.json");
    store->set("restarted", true);
    // The shell gets these as its arguments and runs "exit 7", so status 7 shows that the exec
    // happened and passed them on.
    f.app->set_process_args({"parlavo", "-c", "exit 7"});
    // A successful restart does not come back. If it does, the child leaves with 0 or 9, neither
    // of which is 7, and _exit keeps it from running the rest of the test program.
    auto failed = f.app->restart("/bin/sh");
    ::_exit(failed ? 0 : 9);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  std::ifstream in(dir / "settings_store.json");
  // With exceptions off, unreadable content gives a discarded value, so the test fails in the
  // comparison and not with a throw.
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  // The key set in the exit handler is there too, so the store must be written out after the
  // handlers have run.
  EXPECT_EQ(doc, (nlohmann::json{{"exit handler", true}, {"restarted", true}}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parlavo::fw
