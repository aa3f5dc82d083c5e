// parlavo-page-host: the application core behind the loopback test bridge,
// so a headless browser can load the real front end and call the real
// dispatcher. It keeps its settings in a data folder of its own (a fresh
// temporary one unless --data-dir is given), prints
// {"url": "http://127.0.0.1:<port>/", "token": "…"} and runs until its
// standard input closes or the bridge is told to quit.
//
// With --fake-service it also runs the fake of the maker's service and is
// signed in there as its seeded account ("service" in the line printed).
//
// It starts only with PARLAVO_TEST_BRIDGE=1 in the environment. The open-file
// dialog answers the path in PARLAVO_PAGE_HOST_PICK, or closes when it is
// unset.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "commands/dictionary_install.hpp"
#include "fake_service.hpp"
#include "commands/type_registry.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/services/interfaces.hpp"
#include "framework/testbridge/bridge_host.hpp"
#include "managers/history/startup.hpp"
#include "managers/model/model_manager.hpp"
#include "parlavo_app_context/embedded_context.hpp"
#include "runtime/executor.hpp"
#include "settings/settings_store.hpp"
#include "tools/parlavo-devtool/memory_account.hpp"

namespace {

using namespace parlavo;

struct WindowRow {
  const char* label;
  const char* page;
  const char* title;
  double width, height;
};

// The three windows the pages expect, at the sizes they are shown at.
constexpr WindowRow kWindows[] = {
    {"main", "index.html", "Parlavo", 1100, 720},
    {"recording_overlay", "src/overlay/index.html", "Recording", 344, 52},
    {"notice_overlay", "src/notice/index.html", "Parlavo Notice", 364, 174},
};

// The file dialogs of a run without a desktop: the open dialog answers
// PARLAVO_PAGE_HOST_PICK as it is at the time of the call.
class PickFromEnvironment final : public fw::DialogBackend {
 public:
  bool message(const fw::MessageBox&) override { return false; }
  void pick_file(fw::FileDialogOptions, fw::PathChosen done) override {
    const char* path = std::getenv("PARLAVO_PAGE_HOST_PICK");
    done(path && *path ? std::optional<std::filesystem::path>(path) : std::nullopt);
  }
  void save_file(fw::FileDialogOptions, fw::PathChosen done) override { done(std::nullopt); }
  std::optional<std::optional<std::filesystem::path>> last_save_result() const override { return std::nullopt; }
};

struct RunningApp {
  std::mutex mutex;
  fw::App* app = nullptr;
};

// A fresh folder under the system's temporary folder.
std::filesystem::path make_data_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "parlavo-page-host-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

int run(const std::filesystem::path& data_dir, bool with_service) {
  static const auto embedded = app::embedded_context();
  auto host = fw::BridgeHost::create(embedded.assets, embedded.config.security.csp);
  if (!host) {
    std::fprintf(stderr, "error: %s\n", host.error().message.c_str());
    return 1;
  }
  auto* bridge = host->get();
  const auto url = bridge->url();
  const auto token = bridge->token();

  auto executor = std::make_shared<Executor>(Executor::Config{2, 2});
  auto registry = commands::build_type_registry();
  fw::AppBuilder builder(std::move(*host), std::make_shared<fw::ExecutorRuntime>(executor));
  builder.command_handler(registry.command_handler());
  settings::SettingsStoreConfig config;
  config.data_dir = data_dir;
  auto store = std::make_shared<settings::SettingsStore>(std::move(config));
  builder.manage(store);
  // The model catalogue over the data folder (nothing is downloaded unless
  // a page asks); its events are not forwarded yet.
  model::ModelManagerConfig model_config;
  model_config.app_data_dir = data_dir;
  model_config.settings = store;
  model_config.emit = [](std::string_view, const nlohmann::ordered_json&) {};
  auto models = model::ModelManager::create(std::move(model_config));
  if (!models) {
    std::fprintf(stderr, "error: %s\n", models.error().message.c_str());
    return 1;
  }
  builder.manage(*models);
  builder.manage(executor);
  fw::AppContext context;
  context.access = std::make_shared<const fw::AccessTable>(fw::generated_access_table_data());
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error: %s\n", app.error().message.c_str());
    return 1;
  }
  commands::mount_event_names(**app);
  // The dictionary over the settings and history.db (no account: the
  // service's rows answer that nobody is signed in).
  history::HistoryManagerConfig history_config;
  history_config.settings = store;
  auto history = history::create_history_manager(data_dir, std::move(history_config));
  if (!history) {
    std::fprintf(stderr, "error: %s\n", history.error().message.c_str());
    return 1;
  }
  (*app)->state().manage(*history);
  (*app)->state().manage(std::make_shared<fw::DialogService>(std::make_shared<PickFromEnvironment>()));
  std::unique_ptr<fake_service::FakeService> service;
  if (with_service) {
    fake_service::Config service_config;
    service_config.data_dir = data_dir / "fake-service";
    service_config.stand_in_models = false;
    auto started = fake_service::FakeService::start(std::move(service_config));
    if (!started) {
      std::fprintf(stderr, "error: %s\n", started.error().message.c_str());
      return 1;
    }
    service = std::move(*started);
    auto account = devtool::memory_account(service->base(), service->seed_refresh_token(), *executor);
    if (!account) {
      std::fprintf(stderr, "error: %s\n", account.error().message.c_str());
      return 1;
    }
    (*app)->state().manage(*account);
  }
  commands::start_dictionary(**app);
  for (const auto& row : kWindows) {
    fw::WindowOptions options;
    options.label = row.label;
    options.page = row.page;
    options.title = row.title;
    options.inner_size = {row.width, row.height};
    (void)bridge->create_window(options);
  }
  bridge->set_emit([events = &(*app)->events()](std::optional<std::string> target, std::string name,
                                                fw::RawJson payload) {
    return target ? events->emit_to(*target, name, std::move(payload)) : events->emit(name, std::move(payload));
  });

  nlohmann::json ready{{"url", url}, {"token", token}, {"data_dir", data_dir.string()}};
  if (service) ready["service"] = service->base();
  std::printf("%s\n", ready.dump().c_str());
  std::fflush(stdout);

  // The runner's end closes our standard input: that ends the host too.
  // The watcher may outlive the application, so it reaches it only while
  // the application runs.
  auto running = std::make_shared<RunningApp>();
  running->app = app->get();
  std::thread watcher([running] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    std::lock_guard lock(running->mutex);
    if (running->app) running->app->exit(0);
  });
  watcher.detach();
  const int code = (*app)->run();
  {
    std::lock_guard lock(running->mutex);
    running->app = nullptr;
  }
  executor->shutdown();
  if (service) service->stop();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("The application core behind the loopback test bridge");
  std::string data_dir;
  cli.add_option("--data-dir", data_dir, "the data folder (default: a fresh temporary folder)");
  bool with_service = false;
  cli.add_flag("--fake-service", with_service, "run the fake service and sign in there");
  CLI11_PARSE(cli, argc, argv);
  const char* enabled = std::getenv("PARLAVO_TEST_BRIDGE");
  if (!enabled || std::string(enabled) != "1") {
    std::fprintf(stderr, "error: the test bridge starts only with PARLAVO_TEST_BRIDGE=1\n");
    return 2;
  }
  std::filesystem::path folder = data_dir.empty() ? make_data_dir() : std::filesystem::path(data_dir);
  if (folder.empty()) {
    std::fprintf(stderr, "error: no temporary data folder\n");
    return 1;
  }
  const int code = run(folder, with_service);
  if (data_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return code;
}
