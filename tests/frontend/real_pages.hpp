// The program's real pages in real GTK windows with WebKitGTK, on the real
// dispatcher and settings store, for the tests and benchmarks that need an
// X display: the three windows, scripts run in a page, screenshots, and a
// watch that records what a page logs as an error and every policy
// violation.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/type_registry.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "framework/gtk/window_commands.hpp"
#include "managers/model/model_manager.hpp"
#include "parlavo_app_context/embedded_context.hpp"
#include "platform/api/window_handles.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::real_pages {

using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs the default GTK main loop while it waits, so the callbacks that `done` depends on can
// arrive. `done` is tested once before the loop, and false means the limit passed. The deadline is
// only looked at between tests: a `done` that itself waits, as one calling run_js does, can
// stretch the total beyond `limit`.
template <class Pred>
inline bool wait_until(Pred done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The iteration below blocks until some source is ready. This empty timer wakes it about every
  // 10 ms, so the condition and the deadline are still checked when nothing else happens.
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

// Runs `body` as an async function in the page; its JSON result, or null
// when the script failed.
inline json run_js(WebKitWebView* view, const std::string& body) {
  struct Slot {
    bool done = false;
    json value;
  };
  // Shared by this call and the callback. If the wait below runs out, this function returns null
  // and the callback, coming later, still writes to a live slot. A script that throws gives an
  // object with the key script_failed instead, so callers compare with the exact value they
  // expect.
  auto slot = std::make_shared<Slot>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes over the heap-allocated shared_ptr passed as user data, so the callback's share is
        // released on each way out.
        std::unique_ptr<std::shared_ptr<Slot>> held(static_cast<std::shared_ptr<Slot>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          // An undefined result has no JSON form and becomes null, as for a script without a
          // return statement.
          gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          (*held)->value = text ? json::parse(text) : json();
          g_free(text);
          // The finish call hands over a reference to the value, which is given back here.
          g_object_unref(value);
        } else {
          (*held)->value = json{{"script_failed", error ? error->message : "unknown"}};
          if (error) g_error_free(error);
        }
        (*held)->done = true;
      },
      new std::shared_ptr<Slot>(slot));
  wait_until([&] { return slot->done; });
  return slot->value;
}

// Collects what a page logs as an error, its uncaught failures and every
// policy violation, from the first line of the document on.
inline constexpr const char* kWatch = R"((() => {
  const problems = window.__pageProblems = [];
  const keep = (line) => problems.push(line);
  const error = console.error.bind(console);
  console.error = (...args) => { keep(args.map(String).join(" ")); error(...args); };
  addEventListener("error", (e) => keep(`error ${e.message}`));
  addEventListener("unhandledrejection", (e) => keep(`unhandledrejection ${String(e.reason)}`));
  document.addEventListener("securitypolicyviolation", (e) => keep(`securitypolicyviolation ${e.violatedDirective} ${e.blockedURI}`));
})();)";

// One window to open: the label by which host, events and `loads` know it, the page it shows, and
// its inner size. `overlay` selects the undecorated, transparent, always-on-top form.
struct Row {
  const char* label;
  const char* page;
  const char* title;
  int width, height;
  bool overlay;
};

inline constexpr Row kWindows[] = {
    {"main", "index.html", "Parlavo", 1100, 720, false},
    {"recording_overlay", "src/overlay/index.html", "Recording", 344, 52, true},
    {"notice_overlay", "src/notice/index.html", "Parlavo Notice", 364, 174, true},
};

// Builds the whole application and opens the three windows in its constructor; a failed step
// throws, since a constructor has no result to return. GTK must be initialised first. The folder
// `root` outlives the object, and whoever owns the object removes it afterwards, as the test
// suite's teardown does.
struct RealPages {
  fs::path root;
  std::shared_ptr<Executor> executor = std::make_shared<Executor>(Executor::Config{2, 2});
  // Borrowed: the host is handed to the builder, and this pointer stays usable only as long as the
  // application built from it.
  fw::GtkHost* host = nullptr;
  std::unique_ptr<fw::App> app;
  // Counts finished loads per window. The signal handlers hold pointers to these values, which
  // works because a std::map does not move its entries when later labels are added. The
  // transparent comparison lets ready() look up a string_view.
  std::map<std::string, int, std::less<>> loads;

  RealPages() {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/parlavo-webkit-pages.XXXXXX";
    root = mkdtemp(pattern);
    static const auto embedded = app::embedded_context();
    fw::GtkHostOptions options;
    // Profile and cache lie under the fresh root, so stored page data from an earlier run cannot
    // affect this one.
    options.web.data_directory = root / "profile";
    options.web.cache_directory = root / "cache";
    options.web.pages = std::make_shared<fw::PageProtocol>(
        embedded.assets, fw::PageProtocolOptions{embedded.config.security.csp, fw::gtk_local_origins()});
    options.web.runtime = std::make_shared<fw::ExecutorRuntime>(executor);
    options.present_time = platform::present_time;
    auto created = fw::GtkHost::create(std::move(options));
    if (!created) throw std::runtime_error(created.error().message);
    // Taken before the unique_ptr is moved into the builder below; afterwards `created` no longer
    // holds the host.
    host = created->get();

    auto registry = commands::build_type_registry();
    fw::AppBuilder builder(std::move(*created), std::make_shared<fw::ExecutorRuntime>(executor));
    fw::add_window_commands(builder, *host);
    builder.command_handler(registry.command_handler());
    settings::SettingsStoreConfig config;
    config.data_dir = root / "data";
    auto store = std::make_shared<settings::SettingsStore>(std::move(config));
    builder.manage(store);
    // The main page reads the model catalogue as it starts.
    model::ModelManagerConfig model_config;
    model_config.app_data_dir = root / "data";
    model_config.settings = store;
    // The manager's events are dropped: the pages get its answers to commands but no progress from
    // it.
    model_config.emit = [](std::string_view, const nlohmann::ordered_json&) {};
    auto models = model::ModelManager::create(std::move(model_config));
    if (!models) throw std::runtime_error(models.error().message);
    builder.manage(*models);
    fw::AppContext context;
    context.access = std::make_shared<const fw::AccessTable>(fw::generated_access_table_data());
    auto built = std::move(builder).build(std::move(context));
    if (!built) throw std::runtime_error(built.error().message);
    app = std::move(*built);
    commands::mount_event_names(*app);

    for (const auto& row : kWindows) {
      fw::WindowOptions w{.label = row.label, .page = row.page, .title = row.title,
                          .inner_size = {double(row.width), double(row.height)}, .min_inner_size = {}};
      w.visible = true;
      if (row.overlay) {
        w.decorations = false;
        w.transparent = true;
        w.always_on_top = true;
        w.resizable = false;
        w.focusable = false;
        w.skip_taskbar = true;
      }
      auto made = host->create_window(w);
      if (!made) throw std::runtime_error(made.error().message);
      WebKitWebView* v = view(row.label);
      // The watch must be there before the page's first script: add it, then
      // load the page again.
      WebKitUserScript* script = webkit_user_script_new(kWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(v), script);
      // The content manager keeps its own reference, so the one from the constructor can go.
      webkit_user_script_unref(script);
      // Connected before the reload, so that its end is counted. The handler receives the address
      // of this label's counter as user data.
      g_signal_connect(v, "load-changed", G_CALLBACK(&RealPages::on_load_changed), &loads[row.label]);
      webkit_web_view_load_uri(v, fw::page_url(row.page).c_str());
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, int* finished) {
    if (event == WEBKIT_LOAD_FINISHED) ++*finished;
  }

  WebKitWebView* view(std::string_view label) const { return host->web_view(label); }

  // Waits until the page has loaded with the watch and `ready` (a script
  // expression) holds in it.
  bool ready(std::string_view label, const std::string& condition) {
    if (!wait_until([&] { return loads.find(label)->second >= 1; })) return false;
    return wait_until([&] {
      // The array shows that the watch ran in this document, which the load count alone does not
      // prove. A script that fails or returns null does not equal true, so it counts as not ready
      // yet and is tried again.
      return run_js(view(label), "return Array.isArray(window.__pageProblems) && Boolean(" + condition + ");") == true;
    }, 15s);
  }

  // Reading does not clear the list; it grows until a new document starts with an empty one.
  json problems(std::string_view label) { return run_js(view(label), "return window.__pageProblems;"); }

  // Writes webkit-<label>.png, or webkit-<label>-<name>.png when named.
  void screenshot(std::string_view label, const fs::path& dir, std::string_view name = {}) {
    fs::create_directories(dir);
    const fs::path file = dir / ("webkit-" + std::string(label) + (name.empty() ? "" : "-" + std::string(name)) + ".png");
    bool done = false;
    struct Shot {
      bool* done;
      fs::path file;
    };
    // Takes the visible part only and keeps the transparent background, so the PNG of an overlay
    // shows its alpha and not a filled backdrop.
    webkit_web_view_get_snapshot(
        view(label), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          // Without a surface no file is written, but the flag below is still set, so a failed
          // snapshot ends the wait at once.
          if (surface) {
            cairo_surface_write_to_png(surface, shot->file.c_str());
            cairo_surface_destroy(surface);
          }
          *shot->done = true;
        },
        new Shot{&done, file});
    wait_until([&] { return done; });
  }
};

}  // namespace parlavo::real_pages
