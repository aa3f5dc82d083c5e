// updater: the self-update against a release base (the fake service's in
// tests), into an installation folder of the caller's choosing. `check`
// prints what the check answered; `install` downloads, verifies, swaps the
// folders and execs the new program in this very process.

#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "cmd_updater.hpp"
#include "commands.hpp"
#include "settings/app_settings.hpp"
#include "updater/updater.hpp"

namespace parlavo::devtool {

namespace {

// Reads the file byte for byte. A file that cannot be opened gives an empty string and no error,
// so the caller cannot tell it from an empty file.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The running marker in <data>/crash-reports, in place of the crash
// module's own until that is wired to the updater.
class MarkerFile final : public updater::RunningMarker {
 public:
  explicit MarkerFile(std::filesystem::path file) : file_(std::move(file)) {}
  void remove() override {
    // The error code keeps remove from throwing; a marker that is already gone is no error.
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  void write(std::string_view version) override {
    std::error_code ec;
    // The crash-reports folder may not exist yet in a fresh data folder, and opening the file
    // would not create it.
    std::filesystem::create_directories(file_.parent_path(), ec);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The stream is a temporary, so the file is flushed and closed when this statement ends, which
    // matters because an exec drops what is still buffered. An exec also keeps the process id, so
    // the pid written here stays right for the new program. Keys come out sorted: pid, started
    // (seconds since the epoch), version.
    std::ofstream(file_, std::ios::trunc) << nlohmann::json{{"version", version}, {"pid", ::getpid()}, {"started", now}}.dump();
  }

 private:
  std::filesystem::path file_;
};

// Turns the updater's calls into a named event with a JSON payload for one callback. An empty
// callback drops the events, and both methods report success either way.
class EmittingEvents final : public updater::UpdaterEvents {
 public:
  explicit EmittingEvents(std::function<void(std::string_view, const nlohmann::ordered_json&)> emit)
      : emit_(std::move(emit)) {}
  Status emit_update_state(const std::optional<updater::AvailableUpdate>& found) override {
    if (emit_) emit_("update-state", nlohmann::ordered_json{{"found", updater::to_json(found)}});
    return {};
  }
  Status emit_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) override {
    // The total starts as null and is replaced only when the size is known, so the key is present
    // in both cases: {"downloaded":4096,"total":null} or {"downloaded":4096,"total":9000}.
    nlohmann::ordered_json payload{{"downloaded", downloaded}, {"total", nullptr}};
    if (total) payload["total"] = *total;
    if (emit_) emit_("updater-progress", payload);
    return {};
  }

 private:
  std::function<void(std::string_view, const nlohmann::ordered_json&)> emit_;
};

}  // namespace

// Builds the updater from copies of the options, so the caller may pass a temporary, as the
// updater command does.
std::shared_ptr<updater::Updater> make_tool_updater(const ToolUpdaterOptions& o) {
  // With no key file given, the path built into the tool is used.
  const auto key_file = o.public_key_file.empty() ? std::filesystem::path(PARLAVO_DEVTOOL_UPDATE_KEY) : o.public_key_file;
  // Copied out because the restart closure runs long after `o` may be gone.
  const auto restart_args = o.restart_args;
  // A relative installation folder is made absolute against the working directory of this moment,
  // while an empty one stays empty. Without a data folder there is no marker. Tasks given to spawn
  // run at once on the calling thread, so they are finished when spawn returns.
  return std::make_shared<updater::Updater>(updater::UpdaterSetup{
      .config = {.release_base = o.release_base,
                 .public_key = read_all(key_file),
                 .current_version = o.current_version.empty() ? std::string(settings::APP_VERSION) : o.current_version,
                 .platform_key = std::string(updater::kPlatformKey),
                 .install_dir = o.install_dir.empty() ? o.install_dir : std::filesystem::absolute(o.install_dir),
                 .download_dir = {},
                 .allow_loopback_http = true,
                 .restart = [restart_args](const std::filesystem::path& executable) -> Status {
                   // A successful exec replaces the process image together with any output still
                   // buffered, so the text printed so far must leave first.
                   std::cout << std::flush;
                   // The first argument is the program's own path, as is usual for argv; the
                   // restart arguments follow in the order given.
                   std::vector<std::string> args{executable.string()};
                   args.insert(args.end(), restart_args.begin(), restart_args.end());
                   return updater::exec_program(executable, args);
                 }},
      .events = std::make_shared<EmittingEvents>(o.emit),
      .raise_notice = o.raise_notice,
      .marker = o.data_dir.empty() ? nullptr
                                   : std::make_shared<MarkerFile>(o.data_dir / "crash-reports" / "running"),
      .spawn = [](std::function<void()> task) { task(); },
  });
}

void register_updater_commands(CLI::App& app) {
  struct Options {
    std::string release_base, install_dir, data_dir, public_key_file, version;
    std::vector<std::string> steps;
    std::vector<std::string> restart_args;
    bool progress = false;
  };
  // Parsing happens after this function has returned and writes into these fields, so the options
  // live on the heap and the callback holds a share of them.
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("updater", "Check for an update and install it over a folder");
  cmd->add_option("steps", o->steps, "check, pending, install (in order)")->required();
  cmd->add_option("--release-base", o->release_base, "The service's origin")->required();
  cmd->add_option("--install-dir", o->install_dir, "The installation folder")->required();
  cmd->add_option("--data-dir", o->data_dir, "Data folder: its crash-reports/running marker")->required();
  cmd->add_option("--public-key", o->public_key_file, "A minisign public-key file");
  cmd->add_option("--current-version", o->version, "The running version");
  cmd->add_option("--restart-arg", o->restart_args, "Arguments the new program is started with");
  cmd->add_flag("--progress", o->progress, "Print every updater-progress event");
  cmd->callback([o] {
    // An exec keeps the process id, so this number still names the process once the new program
    // has taken over.
    std::cout << "pid " << ::getpid() << std::endl;
    const bool progress = o->progress;
    // One updater serves all the steps, so a later step works with the state an earlier one left
    // in it.
    auto updater_ = make_tool_updater({
        .release_base = o->release_base,
        .install_dir = o->install_dir,
        .data_dir = o->data_dir,
        .public_key_file = o->public_key_file,
        .current_version = o->version,
        .restart_args = o->restart_args,
        .emit =
            [progress](std::string_view event, const nlohmann::ordered_json& payload) {
              if (event == "updater-progress" && !progress) return;
              std::cout << "event " << event << " " << payload.dump() << std::endl;
            },
        .raise_notice = [](tray::NoticeRequest n) { std::cout << "notice " << n.title_key << std::endl; },
    });
    // This local hides the namespace of the same name, but a name before :: is looked up only
    // among namespaces, types and templates, so updater::to_json below still resolves.
    auto& updater = *updater_;
    int exit_code = 0;
    // A failed check or install does not end the loop. The remaining steps still run, and the exit
    // code stays 1.
    for (const auto& step : o->steps) {
      if (step == "check") {
        const auto found = updater.check();
        // The result and the error both go out as one line of JSON; the exit code tells them
        // apart.
        std::cout << (found ? updater::to_json(*found).dump() : nlohmann::json(found.error()).dump()) << std::endl;
        if (!found) exit_code = 1;
      } else if (step == "pending") {
        std::cout << updater::to_json(updater.pending()).dump() << std::endl;
      } else if (step == "install") {
        const auto installed = updater.install();  // returns only when it failed
        // The error is read without a test because a successful install does not come back: the
        // restart has replaced this program.
        std::cout << nlohmann::json(installed.error()).dump() << std::endl;
        exit_code = 1;
      } else {
        // Names are checked only when their turn comes, so in "check foo" the check has already
        // run and printed.
        throw CLI::ValidationError("steps", "check, pending or install, not " + step);
      }
    }
    // Thrown after the loop, so every step has printed; CLI11 turns the exception into the exit
    // code of the tool.
    if (exit_code != 0) throw CLI::RuntimeError(exit_code);
  });
}

}  // namespace parlavo::devtool
