// `parlavo-devtool ui-harness`: the recording overlay and the notice card on
// the GTK host with stand-in pages, driven by operations read from stdin, one
// a line. Every event the core sends and every window mapped or unmapped is
// printed as "<ms since start> <what>", so a script can time them:
//
//   show STATE | hide | outcome clipboard|cancelled|failed
//   position top|bottom | style none|minimal
//   notice info|warning TITLE_KEY   (prints "raised ID")
//   dismiss ID | fit HEIGHT | quit  (end of input quits too)

#include <gtk/gtk.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "commands.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "fw_gtk_fixture_context/embedded_context.hpp"
#include "notices/notice_center.hpp"
#include "overlay/gtk_desktop.hpp"
#include "overlay/recording_overlay.hpp"
#include "platform/api/window_handles.hpp"
#include "platform/wayland/session/native_windows.hpp"
#include "runtime/executor.hpp"

namespace parlavo::devtool {

namespace {

namespace fs = std::filesystem;

// Lines on stdout stamped with the milliseconds since the harness started.
class Printer {
 public:
  // The time is read before the lock is taken, so a stamp dates the call and not the wait for the
  // lock. Lines from two threads can therefore come out with stamps slightly out of order.
  void line(const std::string& text) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    // Held over both the print and the flush, because the stdin thread and the event loop print
    // through the same Printer.
    std::lock_guard lock(mutex_);
    std::printf("%lld %s\n", static_cast<long long>(ms), text.c_str());
    // Stdout to a pipe is fully buffered, so without this flush a script would see the lines late
    // and in bulk.
    std::fflush(stdout);
  }

 private:
  // The clock starts when the Printer is built, which is after GTK and the host are up, so their
  // start-up time is not in the stamps.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
};

// Prints every event on its way to the pages.
class PrintingDesktop final : public overlay::Desktop {
 public:
  // The printer is held by reference and must outlive this desktop and whatever keeps a share of
  // it.
  PrintingDesktop(std::shared_ptr<overlay::Desktop> inner, Printer& out) : inner_(std::move(inner)), out_(out) {}

  Status create_window(const fw::WindowOptions& options) override { return inner_->create_window(options); }
  bool window_exists(std::string_view label) override { return inner_->window_exists(label); }
  Status show_window(std::string_view label) override { return inner_->show_window(label); }
  Status hide_window(std::string_view label) override { return inner_->hide_window(label); }
  Status set_window_bounds(std::string_view label, fw::RectPx b) override {
    return inner_->set_window_bounds(label, b);
  }
  Status raise_window_topmost(std::string_view label) override { return inner_->raise_window_topmost(label); }
  Status emit(std::string_view event, fw::RawJson payload) override {
    // Printed before the event is passed on, as the payload is moved from in the next statement
    // and its text could no longer be relied on.
    out_.line(fmt::format("event {} {}", event, payload.text));
    return inner_->emit(event, std::move(payload));
  }
  Status emit_to(std::string_view label, std::string_view event, fw::RawJson payload) override {
    // The trailing "to LABEL" tells an event for one window from a broadcast through emit.
    out_.line(fmt::format("event {} {} to {}", event, payload.text, label));
    return inner_->emit_to(label, event, std::move(payload));
  }
  std::vector<overlay::Monitor> monitors() override { return inner_->monitors(); }
  std::optional<fw::PointPx> pointer_position(std::string_view holder, std::chrono::milliseconds limit) override {
    return inner_->pointer_position(holder, limit);
  }

 private:
  std::shared_ptr<overlay::Desktop> inner_;
  Printer& out_;
};

// State shared by the setup step, the overlay's choice callback, the window signal handlers and
// the stdin thread. The windows hold a plain pointer to it, so it has to stay alive as long as
// they do.
struct Harness {
  // Declared first and so destroyed last: the overlay and the notice center below are built over a
  // desktop that refers to this printer.
  Printer out;
  // Guards only `choice`, which the stdin thread writes and the overlay reads through its
  // callback.
  std::mutex choice_mutex;
  overlay::OverlayChoice choice;
  std::shared_ptr<overlay::RecordingOverlay> overlay;
  std::shared_ptr<notices::NoticeCenter> center;
};

// Prints "mapped LABEL" and "unmapped LABEL" as the window appears and goes;
// `label` is one of the overlay labels (text of static storage).
void watch_mapping(fw::GtkHost& host, Harness& h, std::string_view label) {
  GtkWidget* window = host.gtk_window(label);
  // With no window under this label nothing is connected and nothing is reported, so the windows
  // must be created before this call.
  if (!window) return;
  // A handler gets a single user pointer and that one carries the label, so the harness travels as
  // data on the window itself.
  g_object_set_data(G_OBJECT(window), "parlavo-harness", &h);
  // The handlers read this as a C string, so the label's text has to end in a zero byte. The cast
  // only satisfies gpointer; nothing writes through it.
  auto* name = const_cast<char*>(label.data());
  // The unary plus turns the captureless lambda into a plain function pointer, the form G_CALLBACK
  // can cast.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer text) {
    auto* harness = static_cast<Harness*>(g_object_get_data(G_OBJECT(w), "parlavo-harness"));
    harness->out.line(std::string("mapped ") + static_cast<const char*>(text));
  }), name);
  g_signal_connect(window, "unmap", G_CALLBACK(+[](GtkWidget* w, gpointer text) {
    auto* harness = static_cast<Harness*>(g_object_get_data(G_OBJECT(w), "parlavo-harness"));
    harness->out.line(std::string("unmapped ") + static_cast<const char*>(text));
  }), name);
}

std::optional<overlay::OverlayOutcome> outcome_of(const std::string& name) {
  // Compares with the text the overlay itself gives each outcome, so there is no second table of
  // names to keep in step.
  for (auto o : {overlay::OverlayOutcome::Clipboard, overlay::OverlayOutcome::Cancelled,
                 overlay::OverlayOutcome::Failed})
    if (overlay::outcome_text(o) == name) return o;
  return std::nullopt;
}

// One operation; false for an unknown one.
bool perform(fw::App& app, Harness& h, const std::string& text) {
  // Words are split at whitespace, and a word that is not there stays empty: "notice warning
  // some.key" gives op "notice", arg "warning" and a third word that only the notice branch reads,
  // while a bare "show" passes an empty state on.
  std::istringstream in(text);
  std::string op, arg;
  in >> op >> arg;
  if (op == "show") {
    h.overlay->show_recording_overlay(arg);
  } else if (op == "hide") {
    h.overlay->hide_recording_overlay();
  } else if (op == "outcome") {
    const auto outcome = outcome_of(arg);
    // An unknown outcome name is reported in the same way as an unknown operation.
    if (!outcome) return false;
    h.overlay->show_overlay_outcome(*outcome);
  } else if (op == "position" || op == "style") {
    // Only the stored choice changes here. It takes effect when the overlay next asks for it
    // through the callback given in run_harness.
    std::lock_guard lock(h.choice_mutex);
    if (op == "position") {
      // Any word but "top" means bottom, and likewise any style but "none" means minimal, so a
      // misspelt value is not reported.
      h.choice.position = arg == "top" ? settings::OverlayPosition::Top : settings::OverlayPosition::Bottom;
    } else {
      h.choice.style = arg == "none" ? settings::OverlayStyle::None : settings::OverlayStyle::Minimal;
    }
  } else if (op == "notice") {
    std::string title;
    in >> title;
    // Any level but "warning" counts as info.
    const auto level = arg == "warning" ? notices::NoticeLevel::Warning : notices::NoticeLevel::Info;
    auto card = notices::Notice::make(level, title.empty() ? "notice.harness" : title, "");
    // Printed before the raise, so "raised ID" precedes the events the raise causes, and because
    // the card is moved away in the next statement.
    h.out.line(fmt::format("raised {}", card.id));
    h.center->raise(std::move(card));
  } else if (op == "dismiss") {
    // The ID is the number an earlier "raised ID" line printed.
    h.center->dismiss_notice(static_cast<std::uint32_t>(std::stoul(arg)));
  } else if (op == "fit") {
    // As the page's command would: on the event loop.
    const double height = std::stod(arg);
    // The task holds its own share of the center, so the center is alive whenever the loop gets to
    // it. The height was already parsed on the stdin thread.
    app.main_thread().post([center = h.center, height] { center->fit_notice_to_card(height); });
  } else if (op == "quit") {
    app.exit(0);
  } else {
    return false;
  }
  return true;
}

int run_harness() {
  // GTK has to be initialised before the host below is created; a failure here, for instance with
  // no display, ends the command with code 1.
  if (auto ready = fw::init_gtk_process("com.parlavo.devtool", "Parlavo", platform::wayland::native_wayland_windows()); !ready) {
    std::fprintf(stderr, "ui-harness: %s\n", ready.error().message.c_str());
    return 1;
  }
  // A writable array, because mkdtemp replaces the X characters in place and returns this same
  // buffer. Each run gets a fresh folder, so no web profile or cache carries over from an earlier
  // one.
  char pattern[] = "/tmp/parlavo-ui-harness.XXXXXX";
  const fs::path root = mkdtemp(pattern);
  auto executor = std::make_shared<Executor>();
  static const fw::EmbeddedContext embedded = fw::gtk_fixture::embedded_context();
  fw::GtkHostOptions options;
  options.web.data_directory = root / "profile";
  options.web.cache_directory = root / "cache";
  options.web.pages = std::make_shared<fw::PageProtocol>(
      embedded.assets, fw::PageProtocolOptions{embedded.config.security.csp, fw::gtk_local_origins()});
  options.web.runtime = std::make_shared<fw::ExecutorRuntime>(executor);
  options.present_time = platform::present_time;
  auto created = fw::GtkHost::create(std::move(options));
  if (!created) {
    std::fprintf(stderr, "ui-harness: %s\n", created.error().message.c_str());
    return 1;
  }
  // Taken before the owning pointer is moved into the builder. Only the ownership moves; the host
  // stays at the same address, so the setup step can still use this pointer.
  fw::GtkHost* gtk = created->get();
  auto harness = std::make_shared<Harness>();
  fw::AppBuilder builder(std::move(*created), std::make_shared<fw::ExecutorRuntime>(executor));
  builder.setup([gtk, harness](fw::App& app) -> std::expected<void, std::string> {
    auto& h = *harness;
    // The overlay and the notice center share this one wrapped desktop, so the events of both are
    // printed.
    auto desktop = std::make_shared<PrintingDesktop>(std::make_shared<overlay::GtkDesktop>(app, *gtk), h.out);
    h.overlay = overlay::RecordingOverlay::create(
        desktop,
        [harness] {
          // Returns a copy made under the lock, so the overlay does not see a choice that is half
          // changed.
          std::lock_guard lock(harness->choice_mutex);
          return harness->choice;
        },
        std::make_shared<overlay::ThreadDelays>(), std::make_shared<overlay::CommandModeSession>());
    h.center = std::make_shared<notices::NoticeCenter>(desktop, std::make_shared<notices::SteadyTimeline>());
    h.overlay->create_recording_overlay();
    h.center->create_notice_overlay();
    h.center->start();
    // Has to follow the two create calls above, as watch_mapping finds the windows by label and
    // skips one that does not exist yet.
    for (auto label : {overlay::kRecordingOverlayLabel, overlay::kNoticeOverlayLabel}) watch_mapping(*gtk, h, label);
    // Reading stdin blocks, so it gets its own thread and the event loop stays free. The thread is
    // detached because after "quit" it may still sit in getline, where a join would wait for more
    // input.
    std::thread([&app, harness] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        if (!perform(app, *harness, line)) harness->out.line("unknown operation: " + line);
      }
      app.exit(0);
    }).detach();
    // Tells the script that windows and reader are in place. The reader is already running by now,
    // so output for input that was waiting beforehand can come before this line.
    h.out.line("ready");
    return {};
  });
  fw::AppContext context;
  context.access = std::make_shared<const fw::AccessTable>(fw::generated_access_table_data());
  auto app = std::move(builder).build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "ui-harness: %s\n", app.error().message.c_str());
    return 1;
  }
  // Blocks until app.exit is called, from "quit" or at the end of input.
  const int code = (*app)->run();
  // A folder that cannot be fully removed does not change the exit code.
  std::error_code ignored;
  fs::remove_all(root, ignored);
  // _exit skips the stdio flush and all destructors, so buffered output has to go out here.
  std::fflush(stdout);
  // The worker threads and the web processes end with the process.
  _exit(code);
}

}  // namespace

void register_ui_harness_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("ui-harness",
                                 "Show the overlay and notice windows on the GTK host, driven by operations on stdin");
  // run_harness returns only when the setup failed, as a finished run ends in _exit; the code
  // passed on here is then 1.
  cmd->callback([] { std::exit(run_harness()); });
}

}  // namespace parlavo::devtool
