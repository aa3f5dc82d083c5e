/*
 * Assembles the application and runs its life from start to exit or restart. AppBuilder collects
 * the parts, build moves them into App, and the constructor connects the host's sinks to the
 * router, the event hub and the window handler. run starts the services and the setup step on the
 * loop's first turn. exit and restart may come from other threads and are posted to the main
 * thread, where handlers and services are told before the loop quits or the process image is
 * replaced.
 */
#include "framework/core/app.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <ranges>

#include "framework/command/framework_commands.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {

namespace {
// How long a restart asked for from another thread waits for the main thread.
constexpr std::chrono::seconds kRestartWait{30};
}  // namespace

// build fills this by position, so the order of the fields must match its initialiser list.
struct App::Members {
  std::unique_ptr<Host> host;
  std::shared_ptr<StateRegistry> state;
  std::shared_ptr<Runtime> runtime;
  AppContext context;
  std::vector<std::shared_ptr<Service>> services;
  SetupFn setup;
  WindowEventFn on_window_event;
  RunEventFn on_run_event;
  CommandHandler command_handler;
  FrameworkCommands framework_commands;
};

// host_ has to be initialised first, as main_thread_ is made from its loop. The hub and the sinks
// capture `this`, so the object must stay at one address.
App::App(Members members)
    : host_(std::move(members.host)),
      main_thread_(host_->loop()),
      state_(std::move(members.state)),
      runtime_(std::move(members.runtime)),
      context_(std::move(members.context)),
      events_(main_thread_, [this](std::string_view label,
                                   PageEventDelivery delivery) { host_->deliver_event(label, std::move(delivery)); }),
      services_(std::move(members.services)),
      setup_(std::move(members.setup)),
      on_window_event_(std::move(members.on_window_event)),
      on_run_event_(std::move(members.on_run_event)),
      command_handler_(std::move(members.command_handler)) {
  auto framework = make_framework_commands(*this);
  // insert_or_assign lets a command given to the builder win over the core's entry; plain insert
  // would keep the core's.
  for (auto& [key, command] : members.framework_commands) framework.insert_or_assign(key, std::move(command));
  router_ = std::make_unique<Router>(context_.access, command_handler_, std::move(framework));
  host_->set_call_sink([this](PageCall call) { handle_page_call(std::move(call)); });
  host_->set_page_gone_sink([this](std::string_view label) { events_.forget_window(label); });
  host_->set_window_shown_sink(
      [this](std::string_view label, bool shown) { events_.set_window_shown(label, shown); });
  host_->set_window_event_sink([this](const WindowEvent& event) {
    if (on_window_event_) on_window_event_(event);
  });
}

App::~App() {
  // Queued tasks refer to the application's parts: run them while those
  // still exist, and accept no new ones.
  main_thread_.close();
  host_->loop().pump();
}

void App::handle_page_call(PageCall call) { router_->handle(std::move(call), this); }

int App::run() {
  host_->run([this] {
    // Services start before the Ready handler and the setup step, so both can rely on them.
    for (auto& s : services_) s->on_start(*this);
    if (on_run_event_) on_run_event_(RunEvent{RunEventKind::Ready, 0});
    if (setup_) {
      auto result = setup_(*this);
      if (!result) fatal(fmt::format("the setup step failed: {}", result.error()));
    }
  });
  // From here on posts are refused, so a late exit() from another thread takes the direct way out.
  main_thread_.close();
  return exit_code_;
}

void App::exit(int code) {
  if (!main_thread_.post([this, code] { exit_path(code); })) {
    // _exit does not flush stdio buffers, so that is done by hand.
    std::fflush(nullptr);
    ::_exit(code);
  }
}

void App::exit_path(int code) {
  // The first exit decides: after exit(0), an exit(3) still waiting in the queue changes nothing
  // and run returns 0.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (on_run_event_) on_run_event_(RunEvent{RunEventKind::ExitRequested, code});
  if (on_run_event_) on_run_event_(RunEvent{RunEventKind::Exit, code});
  run_services_exit();
  host_->quit();
}

void App::run_services_exit() {
  if (services_exited_) return;
  services_exited_ = true;
  // Reverse order lets a service finish while those registered before it, which it may use, are
  // still up.
  for (auto& s : std::views::reverse(services_)) s->on_exit(*this);
}

std::vector<std::string> App::restart_args(const std::filesystem::path& exe,
                                           const std::vector<std::string>& added) const {
  // Example: exe "/opt/app", process arguments {"app", "--hidden"} and added {"--hidden", "--new"}
  // give {"/opt/app", "--hidden", "--new"}. The search skips the program name and sees switches
  // already appended, so a repeat within `added` is dropped too.
  std::vector<std::string> args{exe.string()};
  if (!process_args_.empty()) args.insert(args.end(), process_args_.begin() + 1, process_args_.end());
  for (const auto& switch_ : added) {
    if (std::ranges::find(args.begin() + 1, args.end(), switch_) == args.end()) args.push_back(switch_);
  }
  return args;
}

Status App::restart(const std::filesystem::path& exe, const std::vector<std::string>& added) {
  // Posting and then waiting here on the main thread would block the very loop that has to run the
  // task.
  if (main_thread_.is_current()) return restart_here(exe, added);
  // The exit handlers and the services' exit belong to the main thread. A
  // restart the main thread has not begun within the wait is called off, so
  // it never happens after its caller was told that it failed.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Status> result;
    bool called_off = false;
  };
  // Shared ownership, because the caller may give up and return while the task is still queued.
  // For the same reason the task copies `exe` and `added`.
  auto shared = std::make_shared<Shared>();
  const bool posted = main_thread_.post([this, shared, exe, added] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->called_off) return;
    }
    auto result = restart_here(exe, added);
    std::lock_guard lock(shared->mutex);
    shared->result = std::move(result);
    shared->done.notify_all();
  });
  if (!posted) return fail("could not restart: the application has ended");
  std::unique_lock lock(shared->mutex);
  if (!shared->done.wait_for(lock, kRestartWait, [&] { return shared->result.has_value(); })) {
    shared->called_off = true;
    return fail("could not restart: the main thread did not answer");
  }
  return std::move(*shared->result);
}

Status App::restart_here(const std::filesystem::path& exe, const std::vector<std::string>& added) {
  const auto args = restart_args(exe, added);
  if (on_run_event_) on_run_event_(RunEvent{RunEventKind::ExitRequested, 0, true});
  if (on_run_event_) on_run_event_(RunEvent{RunEventKind::Exit, 0, true});
  run_services_exit();
  // A successful execv runs no destructors and discards stdio buffers, so whatever is still
  // buffered must be written first.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  // The pointers refer into `args`, which therefore has to stay alive and unchanged until execv;
  // the list must end with a null pointer.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  // Saved at once, since later calls may overwrite errno.
  const int error = errno;
  // The run goes on: a later exit writes what the services hold again.
  services_exited_ = false;
  return fail(fmt::format("could not start {} again: {}", exe.string(), std::strerror(error)));
}

AppBuilder::AppBuilder(std::unique_ptr<Host> host, std::shared_ptr<Runtime> runtime)
    : host_(std::move(host)), runtime_(std::move(runtime)) {}

AppBuilder& AppBuilder::setup(SetupFn fn) {
  setup_ = std::move(fn);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventFn fn) {
  on_window_event_ = std::move(fn);
  return *this;
}
AppBuilder& AppBuilder::on_run_event(RunEventFn fn) {
  on_run_event_ = std::move(fn);
  return *this;
}
AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::framework_command(std::string key, FrameworkCommand command) {
  framework_commands_.insert_or_assign(std::move(key), std::move(command));
  return *this;
}

// All checks come before the first move, so a failed build leaves the builder's parts where they
// were. The router uses the access table without a null test and depends on the check here.
Result<std::unique_ptr<App>> AppBuilder::build(AppContext context) && {
  if (!host_) return fail("building the application failed: no host");
  if (!runtime_) return fail("building the application failed: no asynchronous runtime");
  if (!context.access) return fail("building the application failed: no access table");
  App::Members members{std::move(host_),
                       std::move(state_),
                       std::move(runtime_),
                       std::move(context),
                       std::move(services_),
                       std::move(setup_),
                       std::move(on_window_event_),
                       std::move(on_run_event_),
                       std::move(command_handler_),
                       std::move(framework_commands_)};
  // The constructor is private, so make_unique could not call it; the builder is a friend.
  return std::unique_ptr<App>(new App(std::move(members)));
}

// Ending through _exit skips the usual flushing at process end, so the log, std::cout and stdio
// are each flushed beforehand.
void run_and_exit(App& app) {
  const int code = app.run();
  log::get("parlavo_app_lib::framework")->flush();
  std::cout.flush();
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace parlavo::fw
