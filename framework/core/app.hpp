#pragma once
// The application: its host, main thread, managed state, runtime, events,
// command router and services, built once by AppBuilder and run on the main
// thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/command/router.hpp"
#include "framework/core/context.hpp"
#include "framework/core/host.hpp"
#include "framework/core/main_thread.hpp"
#include "framework/core/runtime.hpp"
#include "framework/core/service.hpp"
#include "framework/core/state.hpp"
#include "framework/event/event_hub.hpp"

namespace parlavo::fw {

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  int exit_code = 0;
  // The exit is a restart: this process image is replaced by a new start.
  bool restart = false;
};

class App;
using SetupFn = std::function<std::expected<void, std::string>(App&)>;
using WindowEventFn = std::function<void(const WindowEvent&)>;
using RunEventFn = std::function<void(const RunEvent&)>;

class App {
 public:
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // Main thread. Runs the setup step on the loop's first turn (an error is
  // fatal), then the loop until exit(); returns the exit code once the exit
  // path has run.
  int run();

  Host& host() { return *host_; }
  MainThread& main_thread() { return main_thread_; }
  StateRegistry& state() { return *state_; }
  Runtime& runtime() { return *runtime_; }
  EventHub& events() { return events_; }
  const AppContext& context() const { return context_; }
  // The command line this process was started with, argv[0] first; a
  // restart starts the new program with it.
  const std::vector<std::string>& process_args() const { return process_args_; }
  void set_process_args(std::vector<std::string> args) { process_args_ = std::move(args); }

  // A registered service; fatal when it is not registered.
  template <class S>
  S& service() {
    return *state_->get<S>();
  }

  // Any thread. Asks the loop to run the exit path and end with `code`; when
  // the loop is gone the process ends at once with `code`.
  void exit(int code);
  // Ends this run as an exit does (the exit handlers with a restart event,
  // then the services' exit: stores and window state written, the log
  // flushed) and replaces this process image with `exe`, given this run's
  // arguments (process_args without argv[0]) followed by each of `added`
  // that is not among them. Runs on the main thread; any other thread waits
  // for the main thread to do it. Returns only when the new program could
  // not be started: the run then goes on, and a later exit runs the
  // services' exit again.
  Status restart(const std::filesystem::path& exe, const std::vector<std::string>& added = {});
  // The command line a restart gives `exe`.
  std::vector<std::string> restart_args(const std::filesystem::path& exe, const std::vector<std::string>& added) const;

  // Main thread: one message from a page.
  void handle_page_call(PageCall call);

 private:
  friend class AppBuilder;
  struct Members;
  explicit App(Members members);
  void exit_path(int code);
  void run_services_exit();
  Status restart_here(const std::filesystem::path& exe, const std::vector<std::string>& added);

  std::unique_ptr<Host> host_;
  MainThread main_thread_;
  std::shared_ptr<StateRegistry> state_;
  std::shared_ptr<Runtime> runtime_;
  AppContext context_;
  EventHub events_;
  std::vector<std::shared_ptr<Service>> services_;
  SetupFn setup_;
  WindowEventFn on_window_event_;
  RunEventFn on_run_event_;
  CommandHandler command_handler_;
  std::unique_ptr<Router> router_;
  std::vector<std::string> process_args_;
  int exit_code_ = 0;
  bool exiting_ = false;
  bool services_exited_ = false;
};

class AppBuilder {
 public:
  AppBuilder(std::unique_ptr<Host> host, std::shared_ptr<Runtime> runtime);

  // Registration order is start order; each service is also managed state.
  template <class S>
  AppBuilder& service(std::shared_ptr<S> s) {
    if (state_->manage<S>(s)) services_.push_back(std::move(s));
    return *this;
  }
  // A second object of the same type is ignored; the first stays.
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_->manage<T>(std::move(value));
    return *this;
  }
  AppBuilder& setup(SetupFn fn);
  AppBuilder& on_window_event(WindowEventFn fn);
  AppBuilder& on_run_event(RunEventFn fn);
  // Installed once, before the loop starts.
  AppBuilder& command_handler(CommandHandler handler);
  // A framework command a platform host provides (window theme, dialogs);
  // it takes the place of the core's own under the same key.
  AppBuilder& framework_command(std::string key, FrameworkCommand command);

  Result<std::unique_ptr<App>> build(AppContext context) &&;

 private:
  std::unique_ptr<Host> host_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<StateRegistry> state_ = std::make_shared<StateRegistry>();
  std::vector<std::shared_ptr<Service>> services_;
  SetupFn setup_;
  WindowEventFn on_window_event_;
  RunEventFn on_run_event_;
  CommandHandler command_handler_;
  FrameworkCommands framework_commands_;
};

// Runs the application and ends the process with its exit code, without
// running static destructors or atexit hooks of worker libraries.
[[noreturn]] void run_and_exit(App& app);

}  // namespace parlavo::fw
