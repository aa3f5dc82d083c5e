/*
 * Attaches the dictation history, the account and the updater to a page host's app, each with
 * local replacements for what would reach outside: dialogs answer by themselves, the secret stays
 * in memory, and addresses to open are printed as JSON lines. Each attach function builds its
 * objects, hands them to the app's state and returns the first error it meets. attach_history must
 * come before add_dictations, which works on the manager and clock it returns. That clock is
 * shared with the history manager, so seeded dictations can be stored at a chosen time.
 */
#include "services.hpp"

#include <cstdlib>
#include <cstdio>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "commands/history_adapters.hpp"
#include "commands/updater_install.hpp"
#include "framework/protocol/asset_protocol.hpp"
#include "framework/protocol/asset_scope.hpp"
#include "framework/services/interfaces.hpp"
#include "framework/services/opener.hpp"
#include "managers/account/account_state.hpp"
#include "managers/account/app_gate.hpp"
#include "managers/account/credential_entry.hpp"
#include "managers/history/startup.hpp"
#include "parlavo_app_context/embedded_context.hpp"
#include "runtime/clock.hpp"
#include "runtime/file_io.hpp"
#include "runtime/json.hpp"
#include "settings/app_settings.hpp"
#include "updater/install.hpp"

namespace parlavo::pagehost {

namespace {

namespace fs = std::filesystem;

// One line on standard output, whole, whatever thread writes it.
void print_line(const nlohmann::json& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::printf("%s\n", line.dump().c_str());
  // Standard output into a pipe is buffered in blocks; without the flush, a process waiting for
  // this line might not see it until much later.
  std::fflush(stdout);
}

// The save dialog as if the user accepted the offered name in the exports
// folder; a pick answers the path in PARLAVO_PAGE_HOST_PICK as it is at the
// time of the call, nothing when it is unset; a message box answers OK.
class ExportsDialog final : public fw::DialogBackend {
 public:
  explicit ExportsDialog(fs::path folder) : folder_(std::move(folder)) {}
  bool message(const fw::MessageBox&) override { return true; }
  void pick_file(fw::FileDialogOptions, fw::PathChosen done) override {
    const char* path = std::getenv("PARLAVO_PAGE_HOST_PICK");
    // An empty variable counts like an unset one: done gets no path.
    done(path && *path ? std::optional<fs::path>(path) : std::nullopt);
  }
  void save_file(fw::FileDialogOptions options, fw::PathChosen done) override {
    std::optional<fs::path> chosen;
    // Only the last component of the offered name is used, so "a/b.wav" becomes b.wav directly in
    // the folder. An empty name leaves the choice empty.
    if (!options.default_name.empty()) chosen = folder_ / fs::path(options.default_name).filename();
    {
      // Recorded before done runs, so a callback that asks for the last result finds this one. The
      // lock ends with the inner block, otherwise that question would deadlock on the same mutex.
      std::lock_guard lock(mutex_);
      last_ = chosen;
    }
    done(chosen);
  }
  // The outer optional is empty until a first save dialog has run; the inner one is empty when
  // that dialog gave no path.
  std::optional<std::optional<fs::path>> last_save_result() const override {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  fs::path folder_;
  mutable std::mutex mutex_;
  std::optional<std::optional<fs::path>> last_;
};

// Starts no program: a request becomes one JSON line, keyed "open" for addresses and paths and
// "reveal" for a file to show, and is reported as successful.
class PrintingLauncher final : public fw::Launcher {
 public:
  Status open_uri(const std::string& uri) override {
    print_line({{"open", uri}});
    return {};
  }
  Status open_path(const fs::path& path) override {
    print_line({{"open", path.string()}});
    return {};
  }
  Status reveal(const fs::path& path) override {
    print_line({{"reveal", path.string()}});
    return {};
  }
};

// Holds at most one secret, under a lock, for the life of the object. A read gives None before the
// first write and after a remove; a second write replaces the first.
class MemoryCredentials final : public account::CredentialBackend {
 public:
  account::Look read(bool) override {
    std::lock_guard lock(mutex_);
    if (!secret_) return {account::LookOutcome::None, {}};
    return {account::LookOutcome::Found, *secret_};
  }
  bool write(const std::string& secret) override {
    std::lock_guard lock(mutex_);
    secret_ = secret;
    return true;
  }
  void remove() override {
    std::lock_guard lock(mutex_);
    secret_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> secret_;
};

// No hotkeys, tray or microphone here: the gate only announces itself.
class HostGateServices final : public account::GateServices {
 public:
  HostGateServices(fw::App& app, std::shared_ptr<settings::SettingsStore> store) : app_(app), store_(std::move(store)) {}
  bool onboarding_completed() override { return store_->get_settings().onboarding_completed; }
  bool shortcuts_initialised() override { return false; }
  Result<std::vector<std::string>> register_all_shortcuts() override { return std::vector<std::string>{}; }
  Status init_shortcuts() override { return {}; }
  void unregister_all_shortcuts() override {}
  bool update_tray_menu() override { return false; }
  Status apply_microphone_mode() override { return {}; }
  Status emit_gate_changed(account::DictationGate gate) override {
    // The label is turned into JSON text first, so a label abc is passed on as "abc" with its
    // quotes.
    return app_.events().emit("account-gate-changed",
                              fw::RawJson{nlohmann::json(std::string(account::label(gate))).dump()});
  }

 private:
  fw::App& app_;
  std::shared_ptr<settings::SettingsStore> store_;
};

}  // namespace

// Ties the history manager to the clock it was configured with. The mutex `adding` serialises
// whole seeding runs, because the clock has room for just one stamp.
class HostHistory {
 public:
  // The system's time, or a set moment while a dictation is stored at it.
  class StampClock final : public Clock {
   public:
    // The stamp does not touch the steady time, so durations measured during a stamped save stay
    // real.
    SteadyTime now() const override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() const override {
      std::lock_guard lock(mutex_);
      return stamp_.value_or(std::chrono::system_clock::now());
    }
    void set(std::optional<WallTime> stamp) {
      std::lock_guard lock(mutex_);
      stamp_ = stamp;
    }

   private:
    mutable std::mutex mutex_;
    std::optional<WallTime> stamp_;
  };

  std::shared_ptr<history::HistoryManager> manager;
  std::shared_ptr<StampClock> clock;
  std::mutex adding;
};

// Stores the items in list order and stops at the first error; what was stored before it stays. An
// empty list succeeds. Items must be JSON objects, since value() throws on other types.
Status add_dictations(HostHistory& history, const nlohmann::json& dictations) {
  if (!dictations.is_array()) return fail("the dictations are not a list");
  // Held over the whole list: a second call running in between would replace or clear the stamp
  // this one has set.
  std::lock_guard lock(history.adding);
  auto& manager = *history.manager;
  int index = 0;
  for (const auto& item : dictations) {
    history::NewHistoryEntry entry;
    const auto timestamp = item.value("timestamp", std::int64_t{0});
    // The index keeps names apart within a call: two items at 1700000000 become
    // parlavo-seed-1700000000-0.wav and parlavo-seed-1700000000-1.wav.
    entry.file_name = "parlavo-seed-" + std::to_string(timestamp) + "-" + std::to_string(index++) + ".wav";
    entry.transcription_text = item.value("raw", std::string());
    // A polished text also marks post-processing as requested; if it is missing or null, both
    // fields keep their defaults.
    if (item.contains("polished") && item["polished"].is_string()) {
      entry.post_processed_text = item["polished"].get<std::string>();
      entry.post_process_requested = true;
    }
    if (item.contains("app") && item["app"].is_string()) entry.app_context = item["app"].get<std::string>();
    if (item.contains("duration_ms") && item["duration_ms"].is_number()) entry.duration_ms = item["duration_ms"].get<std::int64_t>();
    // The file is copied before the entry is saved, so a failed copy leaves no entry pointing at a
    // recording that is not there.
    if (item.contains("recording") && item["recording"].is_string()) {
      std::error_code ec;
      fs::copy_file(item["recording"].get<std::string>(), manager.recordings_dir() / entry.file_name,
                    fs::copy_options::overwrite_existing, ec);
      if (ec) return fail("cannot copy the recording: " + ec.message());
    }
    // The timestamp is in seconds since the epoch, 0 when missing. The stamp is cleared before the
    // result is checked, so that a failed save does not leave the history's clock standing still.
    history.clock->set(Clock::WallTime{std::chrono::seconds(timestamp)});
    auto saved = manager.save_entry(entry);
    history.clock->set(std::nullopt);
    if (!saved) return std::unexpected(saved.error());
    // Reverting needs the id, which exists only once the entry is saved.
    if (item.value("reverted", false)) {
      if (auto reverted = manager.set_polish_reverted(saved->id, true); !reverted) return reverted;
    }
  }
  return {};
}

// The app's state is filled only after the last step that can fail, so an error leaves nothing in
// it; the bridge gets its asset protocol before the exports folder is made.
Result<std::shared_ptr<HostHistory>> attach_history(fw::App& app, fw::BridgeHost& bridge, const fs::path& data_dir,
                                                    std::shared_ptr<settings::SettingsStore> store) {
  auto history = std::make_shared<HostHistory>();
  history->clock = std::make_shared<HostHistory::StampClock>();
  history::HistoryManagerConfig config;
  config.settings = std::move(store);
  config.events = std::make_shared<commands::HubHistoryEvents>(app);
  // The same clock object as in HostHistory; with a separate one, the stamps of add_dictations
  // would not reach the manager.
  config.clock = history->clock;
  auto manager = history::create_history_manager(data_dir, std::move(config));
  if (!manager) return std::unexpected(manager.error());
  // One scope serves both sides: the grant opens the recordings in it, and the asset protocol
  // below answers requests by it.
  auto scope = std::make_shared<fw::AssetScope>();
  commands::AssetScopeHistoryGrant grant(scope);
  if (auto granted = history::grant_recordings_playback(**manager, grant); !granted) {
    return std::unexpected(granted.error());
  }
  bridge.set_asset_protocol(std::make_shared<const fw::AssetProtocol>(scope, fw::AssetProtocolOptions{}));

  const auto exports = data_dir / "exports";
  std::error_code ec;
  fs::create_directories(exports, ec);
  if (ec) return std::unexpected(Error{"cannot create " + exports.string() + ": " + ec.message()});
  auto dialogs = std::make_shared<fw::DialogService>(std::make_shared<ExportsDialog>(exports));
  app.state().manage(dialogs);
  // The explicit pointer type registers the record under its interface SaveDialogRecord. It wraps
  // the dialog service managed above, so it reports on the dialogs that service shows.
  app.state().manage(std::shared_ptr<history::SaveDialogRecord>(std::make_shared<commands::LastSavePath>(dialogs)));
  app.state().manage(*manager);
  history->manager = *manager;
  return history;
}

Status attach_account(fw::App& app, const std::string& service_base, Executor& executor,
                      std::shared_ptr<settings::SettingsStore> store) {
  auto tokens = std::make_shared<account::RefreshTokenStore>(std::make_unique<MemoryCredentials>(), executor);
  account::AccountConfig config;
  config.api_base = service_base;
  config.site_base = service_base;
  // Lets service_base be a plain http address on the local machine.
  config.allow_loopback_http = true;
  auto state = account::AccountState::create(std::move(config), std::move(tokens));
  if (!state) return std::unexpected(state.error());
  auto gate = std::make_shared<account::AppGate>(*state, std::make_shared<HostGateServices>(app, std::move(store)));
  app.state().manage(*state);
  app.state().manage(gate);
  app.state().manage(std::make_shared<fw::Opener>(std::make_shared<PrintingLauncher>()));
  // Started last, when the state, the gate and the opener are all managed, so work set off by the
  // start can find them.
  account::start_account(*state, gate, executor);
  return {};
}

Status attach_updater(fw::App& app, const std::string& release_base, const std::filesystem::path& data_dir,
                      std::shared_ptr<Executor> executor, std::function<void()> before_restart) {
  // Built on the first call and kept for the process.
  static const auto embedded = app::embedded_context();
  const auto install = data_dir / "install";
  std::error_code ec;
  fs::create_directories(install, ec);
  if (ec) return fail("the installation folder: " + ec.message());
  // Gives the installation folder a file under the executable's name, so an update has a program
  // to replace.
  if (auto written = runtime::write_file_atomically(install / updater::kExecutableName, "stand-in\n"); !written) {
    return written;
  }
  updater::UpdaterSetup setup;
  setup.config.release_base = release_base;
  setup.config.public_key = embedded.config.updater.pubkey;
  setup.config.current_version = std::string(settings::APP_VERSION);
  setup.config.install_dir = install;
  setup.config.download_dir = data_dir;
  setup.config.allow_loopback_http = true;
  // before_restart has to run first: a successful exec replaces the process image, so nothing
  // after it would run. The program gets its own path as its only argument, and a return from here
  // means that the exec failed.
  setup.config.restart = [before_restart = std::move(before_restart)](const fs::path& executable) {
    before_restart();
    return updater::exec_program(executable, {executable.string()});
  };
  setup.events = commands::window_updater_events(app);
  // Notices go to standard error, which keeps them out of the JSON lines on standard output.
  setup.raise_notice = [](tray::NoticeRequest notice) { std::fprintf(stderr, "notice: %s\n", notice.title_key.c_str()); };
  // Capturing the shared pointer keeps the executor alive for as long as the updater can still
  // spawn tasks.
  setup.spawn = [executor](std::function<void()> task) { executor->spawn(std::move(task)); };
  app.state().manage(std::make_shared<updater::Updater>(std::move(setup)));
  return {};
}

}  // namespace parlavo::pagehost
