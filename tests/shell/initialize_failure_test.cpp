// The first four steps of the initialisation, each failing in turn: the
// failure dialog names the step, the exit asks for status 1, and no manager
// is left in the managed state. And the dictation pipeline built on working
// managers, which goes when the parts and the application go.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/fake/fake_host.hpp"
#include "framework/fake/manual_runtime.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/history/history_manager.hpp"
#include "managers/history/startup.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/executor.hpp"
#include "settings/settings_store.hpp"
#include "dictation/coordinator.hpp"
#include "shell/desktop/desktop_dictation.hpp"
#include "shell/desktop/initialize_app.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::shell {
namespace {

// Keeps what the failure dialog would show and the exit code asked for. Its exit() returns, so the
// test goes on after a failed start, and an empty status means that no exit was requested.
struct RecordingUi final : history::StartupFailureUi {
  std::vector<std::string> texts;
  std::optional<int> status;
  void show_error(std::string_view, std::string_view text) override { texts.emplace_back(text); }
  void exit(int code) override { status = code; }
};

// Accepts the folder and grants nothing, which is enough for starting the history here.
struct NoGrant final : history::AssetScopeGrant {
  Status allow_directory(const std::filesystem::path&) override { return {}; }
};

// An application on a fake host with its parts and a settings store in a temporary folder. Members
// are destroyed in reverse order: the harness first lets go of the parts, which hold a plain
// pointer to the application, then of the application, and the folder goes last.
struct Harness {
  testing::TempDir dir{"shell-init"};
  std::unique_ptr<fw::App> app;
  std::shared_ptr<DesktopParts> parts = std::make_shared<DesktopParts>();

  Harness() {
    fw::AppBuilder builder(std::make_unique<fw::FakeHost>(), std::make_shared<fw::ManualRuntime>());
    fw::AppContext context;
    context.access = std::make_shared<const fw::AccessTable>(fw::generated_access_table_data());
    app = std::move(*std::move(builder).build(std::move(context)));
    parts->app = app.get();
    parts->settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{dir.path(), {}});
  }

  // Working factories, except the one for `failing`.
  ManagerFactories factories(const std::string& failing) {
    ManagerFactories f;
    // The settings and the folder are copied into locals so that the lambdas capture them by value
    // and not the harness. The step's name is copied too, although it arrives as a reference, so
    // the factories do not depend on the caller's string.
    auto settings = parts->settings;
    auto data = dir.path();
    f.model_manager = [=]() -> Result<std::shared_ptr<model::ModelManager>> {
      // The name must equal the step name that create_managers reports; an empty string matches no
      // step and leaves all four factories working.
      if (failing == "model manager") return fail("no models folder");
      model::ModelManagerConfig config;
      config.app_data_dir = data;
      config.settings = settings;
      config.resolve_resource = [](std::string_view) -> std::optional<std::filesystem::path> { return std::nullopt; };
      return model::ModelManager::create(std::move(config));
    };
    f.transcription_manager = [=](std::shared_ptr<model::ModelManager> models)
        -> Result<std::shared_ptr<transcription::TranscriptionManager>> {
      if (failing == "transcription manager") return fail("no engine");
      transcription::TranscriptionManagerConfig config;
      config.settings = settings;
      config.models = std::move(models);
      return transcription::TranscriptionManager::create(std::move(config));
    };
    f.recording_manager = [=](std::shared_ptr<transcription::TranscriptionManager>)
        -> Result<std::shared_ptr<recording::AudioRecordingManager>> {
      if (failing == "recording manager") return fail("out of memory");
      // Only the settings are filled in; the other services keep their defaults, as no test here
      // records anything.
      recording::RecordingServices services;
      services.settings = settings;
      return std::make_shared<recording::AudioRecordingManager>(std::move(services));
    };
    f.history = [=](history::StartupFailureUi& ui, const std::function<void()>& before_sweeps) {
      history::HistoryManagerConfig config;
      config.settings = settings;
      // Here the failure is handed in as the data folder's result, so start_history itself runs
      // and reports it through the dialog. Naming the type on one branch gives both branches of
      // the conditional a common type.
      const Result<std::filesystem::path> folder =
          failing == "history database" ? Result<std::filesystem::path>(fail("no data folder")) : data;
      NoGrant grant;
      return history::start_history(folder, std::move(config), grant, ui, before_sweeps);
    };
    return f;
  }
};

TEST(InitializeApp, EachOfTheFirstStepsFailsWithItsDialogAndLeavesNoManager) {
  struct Case {
    std::string step;
    std::string message;
  };
  for (const Case& c : {Case{"model manager", "no models folder"}, Case{"transcription manager", "no engine"},
                        Case{"recording manager", "out of memory"}, Case{"history database", "no data folder"}}) {
    SCOPED_TRACE(c.step);
    // A new harness for each case, so a manager registered in one pass cannot show up in the next.
    Harness h;
    RecordingUi ui;
    std::vector<std::string> marks;
    const bool done =
        create_managers(*h.parts, h.factories(c.step), ui, [&](const char* step) { marks.emplace_back(step); });
    EXPECT_FALSE(done);
    ASSERT_EQ(ui.texts.size(), 1u);
    // The dialog gives the German text first, with the cause on the line below it, and the English
    // text is checked separately.
    EXPECT_NE(ui.texts[0].find("Parlavo konnte nicht starten (" + c.step + ") und beendet sich.\n" + c.message),
              std::string::npos)
        << ui.texts[0];
    EXPECT_NE(ui.texts[0].find("Parlavo could not start (" + c.step + ") and will close."), std::string::npos);
    EXPECT_EQ(ui.status, 1);
    // A step is marked before it runs and nothing is marked after a failure, so the last mark
    // names the step that failed.
    EXPECT_EQ(marks.back(), c.step);
    // In the last case three managers had already been created when the history failed, and these
    // must not stay registered either.
    auto& state = h.app->state();
    EXPECT_FALSE(state.try_get<model::ModelManager>());
    EXPECT_FALSE(state.try_get<transcription::TranscriptionManager>());
    EXPECT_FALSE(state.try_get<recording::AudioRecordingManager>());
    EXPECT_FALSE(state.try_get<history::HistoryManager>());
  }
}

TEST(InitializeApp, WorkingStepsRegisterTheFourManagers) {
  Harness h;
  RecordingUi ui;
  ASSERT_TRUE(create_managers(*h.parts, h.factories(""), ui, [](const char*) {}));
  EXPECT_TRUE(ui.texts.empty());
  auto& state = h.app->state();
  EXPECT_TRUE(state.try_get<model::ModelManager>());
  EXPECT_TRUE(state.try_get<transcription::TranscriptionManager>());
  EXPECT_TRUE(state.try_get<recording::AudioRecordingManager>());
  EXPECT_TRUE(state.try_get<history::HistoryManager>());
  // Both are shut down while the harness still holds the application and the settings.
  h.parts->recording->shutdown();
  h.parts->recognition->shutdown();
}

// The failure dialog waits for OK as long as the user takes: while it is
// open the start-up watch says nothing about a stuck start-up.
TEST(InitializeApp, TheStartupWatchStandsDownWhileTheFailureDialogIsOpen) {
  // A dialog that runs a given function while it is open and returns only afterwards, so the test
  // decides what happens during the user's wait.
  struct WatchingDialog final : fw::DialogBackend {
    std::function<void()> while_open;
    int shown = 0;
    bool message(const fw::MessageBox&) override {
      ++shown;
      while_open();
      return true;
    }
    void pick_file(fw::FileDialogOptions, fw::PathChosen) override {}
    void save_file(fw::FileDialogOptions, fw::PathChosen) override {}
    std::optional<std::optional<std::filesystem::path>> last_save_result() const override { return std::nullopt; }
  };
  Harness h;
  auto clock = std::make_shared<ManualClock>();
  // Taken before anything moves the clock, as the watchdog measures the start-up from this moment.
  const auto started = clock->now();
  // The watchdog's sleeps move the clock: a dialog left open for minutes.
  h.parts->watch = std::make_shared<StartupWatch>(clock, [clock](std::chrono::nanoseconds d) { clock->advance(d); });
  auto dialog = std::make_shared<WatchingDialog>();
  // Runs the whole watchdog loop on the test's own thread inside the open dialog. Its sleeps only
  // advance the manual clock, so minutes pass at once, and the loop must return by itself or the
  // dialog would never close.
  dialog->while_open = [&] { h.parts->watch->watchdog_loop(started); };
  h.app->state().manage(std::make_shared<fw::DialogService>(dialog));

  testing::LogCapture logs;
  DialogFailureUi ui(*h.app, h.parts->watch);
  // Failing at the history, the last of the four steps, means the watch has seen the earlier marks
  // before the dialog opens.
  EXPECT_FALSE(create_managers(*h.parts, h.factories("history database"), ui,
                               [&](const char* step) { h.parts->watch->mark(step); }));
  // Shows that the dialog, and with it the watchdog loop, really ran; without this an empty log
  // would prove nothing.
  EXPECT_EQ(dialog->shown, 1);
  EXPECT_TRUE(logs.messages("parlavo_app_lib::startup_watch", spdlog::level::err).empty());
  // Standing down for the dialog must not count as a completed start-up.
  EXPECT_FALSE(h.parts->watch->finished());
}

// Nothing the pipeline is built from refers back to the parts, and the
// coordinator's own actions do not keep it: tearing the composition down
// ends the coordinator's thread and frees the pipeline.
TEST(DesktopComposition, TheDictationPipelineGoesWithThePartsAndTheApplication) {
  // Weak references declared outside the block can tell afterwards whether the objects are gone
  // without keeping them alive.
  std::weak_ptr<dictation::TranscriptionCoordinator> coordinator;
  std::weak_ptr<DesktopParts> parts;
  {
    Harness h;
    parts = h.parts;
    // The parts need their executor before start_dictation builds the pipeline from them.
    h.parts->executor = std::make_shared<Executor>(Executor::Config{1, 1});
    RecordingUi ui;
    ASSERT_TRUE(create_managers(*h.parts, h.factories(""), ui, [](const char*) {}));
    start_dictation(*h.parts);
    coordinator = coordinator_of(*h.parts);
    // Makes sure there was a coordinator to begin with; otherwise the check after the block would
    // pass for a pipeline that was never built.
    ASSERT_FALSE(coordinator.expired());
    // The handler is stored in the parts, so if it held a shared reference back to them the two
    // would keep each other alive and the checks below would fail.
    ASSERT_TRUE(h.parts->handle_shortcut_event);
    // The managers are stopped by hand, as in the test of the working steps, before the block's
    // end takes the harness down.
    h.parts->recording->shutdown();
    h.parts->recognition->shutdown();
  }
  // Holds only if nothing kept a shared reference to the parts once the harness released its own.
  EXPECT_TRUE(parts.expired());
  EXPECT_TRUE(coordinator.expired());
}

}  // namespace
}  // namespace parlavo::shell
