// parlavo-page-host: the application core behind the loopback test bridge,
// so a headless browser can load the real front end and call the real
// dispatcher. It keeps its settings in a data folder of its own (a fresh
// temporary one unless --data-dir is given), prints
// {"url": "http://127.0.0.1:<port>/", "token": "…"} and runs until its
// standard input closes or the bridge is told to quit.
//
// It starts only with PARLAVO_TEST_BRIDGE=1 in the environment.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "commands/type_registry.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/testbridge/bridge_host.hpp"
#include "managers/model/model_manager.hpp"
#include "parlavo_app_context/embedded_context.hpp"
#include "runtime/executor.hpp"
#include "settings/settings_store.hpp"
#include "services.hpp"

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

struct Extras {
  bool history = false;
  std::string seed;  // a JSON file of dictations to store before the pages open
  std::string service;
};

int run(const std::filesystem::path& data_dir, const Extras& extras) {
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
  std::shared_ptr<pagehost::HostHistory> history;
  if (extras.history) {
    auto attached = pagehost::attach_history(**app, *bridge, data_dir, store);
    if (!attached) {
      std::fprintf(stderr, "error: %s\n", attached.error().message.c_str());
      return 1;
    }
    history = *attached;
    if (!extras.seed.empty()) {
      std::ifstream file(extras.seed);
      const auto seeded = pagehost::add_dictations(*history, nlohmann::json::parse(file, nullptr, false));
      if (!seeded) {
        std::fprintf(stderr, "error: the seed: %s\n", seeded.error().message.c_str());
        return 1;
      }
    }
  }
  if (!extras.service.empty()) {
    if (auto attached = pagehost::attach_account(**app, extras.service, *executor, store); !attached) {
      std::fprintf(stderr, "error: %s\n", attached.error().message.c_str());
      return 1;
    }
  }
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

  std::printf("%s\n", nlohmann::json{{"url", url}, {"token", token}, {"data_dir", data_dir.string()}}.dump().c_str());
  std::fflush(stdout);

  // The runner's end closes our standard input: that ends the host too.
  // The watcher may outlive the application, so it reaches it only while
  // the application runs. With a history, a line {"add": [dictations]}
  // stores more while the pages are open.
  auto running = std::make_shared<RunningApp>();
  running->app = app->get();
  std::thread watcher([running, history] {
    char buffer[256];
    std::string pending;
    for (ssize_t got; (got = ::read(STDIN_FILENO, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (!history || !line.is_object() || !line.contains("add")) continue;
        if (auto added = pagehost::add_dictations(*history, line["add"]); !added) {
          std::fprintf(stderr, "error: adding: %s\n", added.error().message.c_str());
        }
      }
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
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("The application core behind the loopback test bridge");
  std::string data_dir;
  cli.add_option("--data-dir", data_dir, "the data folder (default: a fresh temporary folder)");
  Extras extras;
  cli.add_flag("--history", extras.history, "keep the dictation history in the data folder");
  cli.add_option("--seed", extras.seed, "with --history: a JSON file of dictations stored at start");
  cli.add_option("--service", extras.service, "the account on the service at this address (the fake)");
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
  const int code = run(folder, extras);
  if (data_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return code;
}
