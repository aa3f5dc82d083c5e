// parlavo-page-host: the application core behind the loopback test bridge,
// so a headless browser can load the real front end and call the real
// dispatcher. It keeps its settings in a data folder of its own (a fresh
// temporary one unless --data-dir is given), prints
// {"url": "http://127.0.0.1:<port>/", "token": "…"} and runs until its
// standard input closes or the bridge is told to quit.
//
// With --release-base the model catalogue downloads from that address;
// with --service-base and --refresh-token the account is held in memory,
// signed in by that token. The recording manager runs on the sound server
// of the environment and opens nothing until a page asks; log-on start
// writes under $XDG_CONFIG_HOME. With --shortcuts the hotkeys are
// registered on the X display of the environment through the framework's
// global-shortcut service; with --memory-shortcuts they are held in memory.
// With --desktop-hotkeys sway (or gnome) the hotkeys are the desktop's own,
// as the app has them there: on sway the dictation key is read from the
// configuration of the sway at $SWAYSOCK.
//
// With --fake-service it also runs the fake of the maker's service in this
// process, keeps the history, and is signed in there as the fake's seeded
// account ("service" in the line printed). The open-file dialog answers the
// path in PARLAVO_PAGE_HOST_PICK, or closes when it is unset. With
// --crash-reports it keeps crash reports in the data folder (window errors
// the page reports are written as the app writes them). With --updater (and
// --fake-service) it updates from the fake's releases over a stand-in
// installation folder, and the installed program replaces this process.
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
#include <string>
#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <thread>

#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "audio_io/pulse/pulse_host.hpp"
#include "commands/diagnostics_install.hpp"
#include "commands/dictionary_install.hpp"
#include "commands/level_preview.hpp"
#include "commands/machine_profile.hpp"
#include "commands/type_registry.hpp"
#include "engine/bindings/library.hpp"
#include "fake_service.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/services/autostart.hpp"
#include "framework/services/os_info.hpp"
#include "framework/testbridge/bridge_host.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/credential_entry.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "memory_shortcuts.hpp"
#include "parlavo_app_context/embedded_context.hpp"
#include "platform/sway/sway_config.hpp"
#include "platform/x11/x11_shortcuts.hpp"
#include "rerecognition.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"
#include "services.hpp"
#include "settings/settings_store.hpp"
#include "shortcuts/shortcut_registry.hpp"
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

struct HostOptions {
  std::string release_base;
  std::string service_base;
  std::optional<std::string> refresh_token;
  bool shortcuts = false;
  bool memory_shortcuts = false;
  std::string desktop_hotkeys;  // "sway" or "gnome": the desktop's own bindings
  bool history = false;
  std::string seed;     // a JSON file of dictations to store before the pages open
  std::string service;  // the account on the service at this address, signed in through the browser
  bool fake_service = false;
  bool crash_reports = false;
  bool updater = false;  // with fake_service: updates from the fake's releases
};

// Every hotkey may be registered: the host has no account rule for them.
struct OpenHotkeyGate final : shortcuts::HotkeyGate {
  bool hotkeys_allowed() const override { return true; }
};

// The dictation key of the sway at $SWAYSOCK, as the app reads it there.
Result<shortcuts::DesktopBinding> sway_dictation_binding() {
  auto read = platform::sway::read_dictation_key();
  if (!read) return std::unexpected(read.error());
  if (!*read) return shortcuts::DesktopBinding{};
  return shortcuts::DesktopBinding{(*read)->keys, (*read)->hold};
}

// The shortcut registry on the X11 back end's service (or, with
// `in_memory`, on hotkeys held in memory); hotkey presses are only logged.
// `desktop` ("sway", "gnome"): the desktop's own bindings, nothing registered.
Status manage_shortcuts(fw::App& app, std::shared_ptr<settings::SettingsStore> store, bool in_memory,
                        const std::string& desktop) {
  std::shared_ptr<fw::GlobalShortcuts> framework = in_memory ? pagehost::memory_global_shortcuts() : nullptr;
  if (!framework) {
    auto service = platform::x11::X11GlobalShortcuts::open(app.main_thread());
    if (!service) return std::unexpected(service.error());
    framework = std::move(*service);
  }
  shortcuts::RegistryDeps deps;
  deps.store = std::move(store);
  deps.framework = std::move(framework);
  deps.handler = [](std::string_view id, std::string_view keys, bool down) {
    std::fprintf(stderr, "hotkey %.*s %.*s %s\n", static_cast<int>(id.size()), id.data(), static_cast<int>(keys.size()),
                 keys.data(), down ? "down" : "up");
  };
  if (desktop == "sway") {
    deps.mechanism = shortcuts::HotkeyMechanism::CompositorBindings;
    deps.read_desktop_binding = sway_dictation_binding;
  } else if (desktop == "gnome") {
    deps.mechanism = shortcuts::HotkeyMechanism::DesktopCustomShortcut;
  }
  auto registry = std::make_shared<shortcuts::ShortcutRegistry>(std::move(deps));
  (void)registry->init_shortcuts();
  app.state().manage(std::static_pointer_cast<shortcuts::ShortcutManager>(registry));
  app.state().manage(std::static_pointer_cast<shortcuts::HotkeyGate>(std::make_shared<OpenHotkeyGate>()));
  return {};
}

// The refresh token held in memory for the run.
class MemoryCredential final : public account::CredentialBackend {
 public:
  explicit MemoryCredential(std::string secret) : secret_(std::move(secret)) {}
  account::Look read(bool) override {
    if (!secret_) return {account::LookOutcome::None, {}};
    return {account::LookOutcome::Found, *secret_};
  }
  bool write(const std::string& secret) override {
    secret_ = secret;
    return true;
  }
  void remove() override { secret_.reset(); }

 private:
  std::optional<std::string> secret_;
};

// The engine library, opened at the first model load.
std::shared_ptr<const transcribe_cpp::Library> engine_library() {
  auto opened = transcribe_cpp::Library::open_default();
  if (!opened) {
    std::fprintf(stderr, "warning: the engine library could not be opened: %s\n", opened.error().message.c_str());
    return nullptr;
  }
  (void)(*opened)->init_backends_default();
  return *opened;
}

// The level frames of the capture stream, to the main window while its
// level meter shows, at most one per 32 ms.
using AppSlot = std::shared_ptr<std::atomic<fw::App*>>;

audio_toolkit::LevelCallback level_forwarding(AppSlot slot, std::shared_ptr<commands::LevelPreview> preview) {
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [slot, preview, last](std::span<const float> frame) {
    const auto now = std::chrono::steady_clock::now();
    auto* app = slot->load();
    if (!app || !preview->active.load() || now - *last < std::chrono::milliseconds(32)) return;
    *last = now;
    nlohmann::json levels = nlohmann::json::array();
    for (float level : frame) levels.push_back(level);
    (void)app->events().emit_to("main", "mic-level", fw::RawJson{levels.dump()});
  };
}

// The system facts the desktop host gives its pages, for the test's bridge.
nlohmann::json page_os_constants() {
  const auto os = fw::read_os_info();
  return {{"platform", "linux"},
          {"kind", "linux"},
          {"version", os.kernel_release},
          {"distribution", os.distribution},
          {"distribution_version", os.distribution_version}};
}

// Crash reports in the data folder, as the diagnostics subsystem keeps them;
// no crash capture, so a fault of the host stays the host's.
void start_crash_reports(fw::App& app) { (void)commands::start_crash_module(app, false); }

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

int run(const std::filesystem::path& data_dir, const HostOptions& options) {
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
  // The settings file follows each change after the quiet period, as in the app.
  config.schedule = runtime::schedule_on(*executor);
  auto store = std::make_shared<settings::SettingsStore>(std::move(config));
  builder.manage(store);
  // The app as the managers' event senders see it: set once it is built.
  auto events_app = std::make_shared<std::atomic<fw::App*>>(nullptr);
  model::EventEmitter emit = [events_app](std::string_view name, const nlohmann::ordered_json& payload) {
    if (auto* app = events_app->load()) (void)app->events().emit(name, fw::RawJson{payload.dump()});
  };
  model::ModelManagerConfig model_config;
  model_config.app_data_dir = data_dir;
  model_config.settings = store;
  model_config.emit = emit;
  if (!options.release_base.empty()) model_config.release_base = options.release_base;
  model_config.limits.allow_loopback_http = true;
  auto models = model::ModelManager::create(std::move(model_config));
  if (!models) {
    std::fprintf(stderr, "error: %s\n", models.error().message.c_str());
    return 1;
  }
  builder.manage(*models);
  transcription::TranscriptionManagerConfig recognition_config;
  recognition_config.settings = store;
  recognition_config.models = *models;
  recognition_config.library = engine_library();
  recognition_config.emit = emit;
  auto recognition = transcription::TranscriptionManager::create(std::move(recognition_config));
  if (!recognition) {
    std::fprintf(stderr, "error: the recognition manager did not start\n");
    return 1;
  }
  builder.manage(recognition);
  // This machine without graphics devices: the tiers run on the processor.
  builder.manage(std::make_shared<commands::MachineProfile>(
      std::make_shared<model::GpuDeviceList>([] { return std::vector<transcribe_cpp::Device>{}; })));
  auto preview = std::make_shared<commands::LevelPreview>();
  builder.manage(preview);
  recording::RecordingServices recording_services;
  recording_services.host = audio_io::make_pulse_host();
  recording_services.endpoints = audio_io::make_pulse_endpoint_control();
  recording_services.settings = store;
  recording_services.raise_notice = [](recording::Notice notice) {
    std::fprintf(stderr, "notice: %s\n", notice.body_key.c_str());
  };
  recording_services.level_preview_active = [preview] { return preview->active.load(); };
  recording_services.forward_mic_levels = level_forwarding(events_app, preview);
  auto recorder = std::make_shared<recording::AudioRecordingManager>(std::move(recording_services));
  builder.manage(recorder);
  builder.manage(std::make_shared<fw::Autostart>());
  if (!options.service_base.empty() && options.refresh_token) {
    auto tokens = std::make_shared<account::RefreshTokenStore>(std::make_unique<MemoryCredential>(*options.refresh_token),
                                                               *executor);
    auto account = account::AccountState::create({options.service_base, options.service_base, true, {}}, std::move(tokens));
    if (!account) {
      std::fprintf(stderr, "error: %s\n", account.error().message.c_str());
      return 1;
    }
    builder.manage(*account);
  }
  builder.manage(executor);
  fw::AppContext context;
  context.access = std::make_shared<const fw::AccessTable>(fw::generated_access_table_data());
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "error: %s\n", app.error().message.c_str());
    return 1;
  }
  commands::mount_event_names(**app);
  events_app->store(app->get());
  if (options.shortcuts || options.memory_shortcuts || !options.desktop_hotkeys.empty()) {
    if (auto managed = manage_shortcuts(**app, store, !options.shortcuts, options.desktop_hotkeys); !managed) {
      std::fprintf(stderr, "error: %s\n", managed.error().message.c_str());
      return 1;
    }
  }
  std::shared_ptr<pagehost::HostHistory> history;
  // The history always: the history, home and dictionary pages read it.
  {
    auto attached = pagehost::attach_history(**app, *bridge, data_dir, store);
    if (!attached) {
      std::fprintf(stderr, "error: %s\n", attached.error().message.c_str());
      return 1;
    }
    history = *attached;
    pagehost::manage_rerecognition(**app, recognition);
    if (!options.seed.empty()) {
      std::ifstream file(options.seed);
      const auto seeded = pagehost::add_dictations(*history, nlohmann::json::parse(file, nullptr, false));
      if (!seeded) {
        std::fprintf(stderr, "error: the seed: %s\n", seeded.error().message.c_str());
        return 1;
      }
    }
  }
  if (!options.service.empty()) {
    if (auto attached = pagehost::attach_account(**app, options.service, *executor, store); !attached) {
      std::fprintf(stderr, "error: %s\n", attached.error().message.c_str());
      return 1;
    }
  }
  std::unique_ptr<fake_service::FakeService> service;
  if (options.fake_service) {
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
    if (options.updater) {
      // The last progress frames still queued for the page would go with
      // the exec.
      auto drain = [bridge] { bridge->drain(std::chrono::seconds(5)); };
      if (auto attached = pagehost::attach_updater(**app, service->base(), data_dir, executor, drain); !attached) {
        std::fprintf(stderr, "error: %s\n", attached.error().message.c_str());
        return 1;
      }
    }
  }
  if (options.crash_reports) start_crash_reports(**app);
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

  nlohmann::json ready{{"url", url}, {"token", token}, {"data_dir", data_dir.string()}, {"os", page_os_constants()}};
  if (service) ready["service"] = service->base();
  std::printf("%s\n", ready.dump().c_str());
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
  events_app->store(nullptr);
  recognition->shutdown();
  recorder->shutdown();
  if (service) service->stop();
  executor->shutdown();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli("The application core behind the loopback test bridge");
  std::string data_dir;
  cli.add_option("--data-dir", data_dir, "the data folder (default: a fresh temporary folder)");
  HostOptions options;
  cli.add_option("--release-base", options.release_base, "where the model files are downloaded from");
  cli.add_option("--service-base", options.service_base, "the maker's service (the fake's base)");
  cli.add_option("--refresh-token", options.refresh_token, "sign in with this refresh token, held in memory");
  cli.add_flag("--shortcuts", options.shortcuts, "register the hotkeys on the X display");
  cli.add_flag("--memory-shortcuts", options.memory_shortcuts, "register the hotkeys in memory (no X display)");
  cli.add_option("--desktop-hotkeys", options.desktop_hotkeys, "the hotkeys are this desktop's own bindings")
      ->check(CLI::IsMember({"sway", "gnome"}));
  cli.add_flag("--history", options.history, "keep the dictation history in the data folder");
  cli.add_option("--seed", options.seed, "with --history: a JSON file of dictations stored at start");
  cli.add_option("--service", options.service, "the account on the service at this address (the fake)");
  cli.add_flag("--fake-service", options.fake_service, "run the fake service in this process and sign in there");
  cli.add_flag("--crash-reports", options.crash_reports, "keep crash reports in the data folder");
  cli.add_flag("--updater", options.updater, "with --fake-service: update from its releases, restarting into them");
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
  const int code = run(folder, options);
  if (data_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return code;
}
