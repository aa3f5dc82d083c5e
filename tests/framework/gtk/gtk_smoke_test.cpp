// The GTK host on a real X server: pages with their policy, the command
// bridge, events, shared storage, the overlay's window properties and focus,
// recordings fetched through the asset scheme, the theme, and a web process
// that goes away. One application with the three windows serves every test.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/history_adapters.hpp"
#include "desktop/fake_file_manager.hpp"
#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/desktop/gio_launcher.hpp"
#include "framework/desktop/gtk_dialogs.hpp"
#include "framework/gtk/gtk_host.hpp"
#include "framework/gtk/window_commands.hpp"
#include "framework/services/opener.hpp"
#include "fw_gtk_fixture_context/embedded_context.hpp"
#include "platform/api/window_handles.hpp"
#include "runtime/json.hpp"

// Xlib's macros (Status, None, ...) clash with C++ names: its headers come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its allocator takes the place of
// malloc's arenas, and mallinfo2 reads nothing there).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace parlavo::fw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// The bytes the process holds allocated, in every thread.
std::size_t heap_bytes_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// Runs the main loop until `done` holds or `limit` passes; true when it held.
// A short timer wakes the loop so that X server state can be read between
// turns.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = done();
  while (!held && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

struct JsOutcome {
  bool ok = false;
  json value;         // the returned value when ok
  std::string error;  // the exception's message otherwise
};

// Runs `body` as an async function in the page and waits for its result.
JsOutcome run_js(WebKitWebView* view, const std::string& body) {
  struct Slot {
    bool done = false;
    JsOutcome outcome;
  };
  auto slot = std::make_shared<Slot>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Slot>> held(static_cast<std::shared_ptr<Slot>*>(data));
        auto& s = **held;
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          s.outcome.ok = true;
          s.outcome.value = text ? json::parse(text) : json();
          g_free(text);
          g_object_unref(value);
        } else {
          s.outcome.error = error ? error->message : "unknown failure";
          if (error) g_error_free(error);
        }
        s.done = true;
      },
      new std::shared_ptr<Slot>(slot));
  if (!wait_until([&] { return slot->done; }, 60s)) return JsOutcome{false, {}, "the script did not finish in time"};
  return slot->outcome;
}

// A 16 kHz mono 16-bit WAV of `samples` samples of silence.
void write_wav(const fs::path& path, std::uint32_t samples) {
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t data = samples * 2;
  out << "RIFF";
  u32(36 + data);
  out << "WAVEfmt ";
  u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
  out << "data";
  u32(data);
  out << std::string(data, '\0');
}

class X11 {
 public:
  X11() : display_(XOpenDisplay(nullptr)) {}
  ~X11() {
    if (display_) XCloseDisplay(display_);
  }
  Display* get() const { return display_; }

  std::vector<std::string> atoms(::Window w, const char* property) const {
    std::vector<std::string> out;
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, property, False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
      auto* list = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_, list[i]);
        out.emplace_back(name);
        XFree(name);
      }
      XFree(data);
    }
    return out;
  }

  // The top-level client window that holds the input focus (the focus may sit
  // on a child of it).
  bool focus_is_in(::Window client) const {
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    while (focus && focus != PointerRoot) {
      if (focus == client) return true;
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(display_, focus, &root, &parent, &children, &n)) return false;
      if (children) XFree(children);
      if (parent == root) return false;
      focus = parent;
    }
    return false;
  }

  struct Placement {
    bool viewable = false;
    int x = 0, y = 0, width = 0, height = 0;
  };
  Placement placement(::Window w) const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, w, &attributes)) return {};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return Placement{attributes.map_state == IsViewable, x, y, attributes.width, attributes.height};
  }

  // A window of another client, activated the way a pager or a click would.
  ::Window make_focused_window() const {
    const ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 50, 300, 200, 0, 0, 0xffffff);
    XStoreName(display_, w, "another application");
    XMapWindow(display_, w);
    XSync(display_, False);
    return w;
  }
  void activate(::Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: the window manager complies
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XFlush(display_);
  }

  // The colour of one pixel of the screen, 0xRRGGBB.
  unsigned long pixel(int x, int y) const {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }
  bool compositing() const {
    const Atom selection = XInternAtom(display_, "_NET_WM_CM_S0", False);
    return XGetSelectionOwner(display_, selection) != 0;
  }

  void tap(KeySym sym) const {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
  }

  void click(int x, int y) const {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// True while a window of this process titled `title` is shown and has the
// keyboard focus.
bool dialog_active(const std::string& title) {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* w = windows; w; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    const char* t = gtk_window_get_title(window);
    if (t && title == t && gtk_widget_get_mapped(GTK_WIDGET(window)) && gtk_window_is_active(window)) found = true;
  }
  g_list_free(windows);
  return found;
}

::Window xid_of(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  return gdk ? gdk_x11_window_get_xid(gdk) : 0;
}

// The application on the GTK host with the three windows of the program.
struct Smoke {
  // Written by the windows' handlers, so declared before the host and the
  // loops: the loops still deliver events while the members after them are
  // destroyed.
  std::vector<std::string> close_requests;
  // Finished page loads per window.
  std::map<std::string, int, std::less<>> loads;
  // What each window's view went through, for a page that never loads.
  std::map<std::string, std::string, std::less<>> load_history;

  fs::path root;
  std::shared_ptr<AssetScope> scope = std::make_shared<AssetScope>();
  EmbeddedContext embedded = gtk_fixture::embedded_context();
  GtkHost* host = nullptr;
  std::unique_ptr<App> app;
  std::shared_ptr<Executor> executor = std::make_shared<Executor>();
  // The dialogs post to GTK's loop, the one the host runs.
  MainLoop gtk_loop;
  MainThread gtk_main{gtk_loop};
  std::shared_ptr<DialogService> dialogs = std::make_shared<DialogService>(std::make_shared<GtkDialogs>(gtk_main));

  Smoke() {
    char pattern[] = "/tmp/fw-gtk-smoke.XXXXXX";
    root = mkdtemp(pattern);
    fs::create_directories(root / "recordings");
    fs::create_directories(root / "outside");
    write_wav(root / "recordings" / "take.wav", 16000);
    write_wav(root / "outside" / "secret.wav", 16000);
    (void)scope->allow(root / "recordings", ScopeDepth::DirectChildren);

    GtkHostOptions options;
    options.web.data_directory = root / "profile";
    options.web.cache_directory = root / "cache";
    options.web.pages = std::make_shared<PageProtocol>(
        embedded.assets, PageProtocolOptions{embedded.config.security.csp, gtk_local_origins()});
    options.web.assets = std::make_shared<AssetProtocol>(scope, AssetProtocolOptions{std::string(kPageOrigin)});
    options.web.runtime = std::make_shared<ExecutorRuntime>(executor);
    options.present_time = platform::present_time;
    auto created = GtkHost::create(std::move(options));
    if (!created) throw std::runtime_error(created.error().message);
    host = created->get();

    AppBuilder builder(std::move(*created), std::make_shared<ExecutorRuntime>(executor));
    add_window_commands(builder, *host);
    builder.service(dialogs).service(std::make_shared<Opener>(std::make_shared<GioLauncher>()));
    // As the program does: a close request on `main` only hides it.
    builder.on_window_event([this](const WindowEvent& event) {
      if (event.kind != WindowEvent::Kind::CloseRequested) return;
      close_requests.push_back(event.label);
      if (event.label == "main") event.prevent_close();
    });
    builder.command_handler([](Invocation& inv) {
      if (inv.command == "fw_test_echo") {
        inv.responder.resolve(RawJson{inv.payload.dump()});
      } else if (inv.command == "fw_test_echo_async") {
        auto moved = std::make_shared<Invocation>(std::move(inv));
        moved->app->runtime().spawn([moved] { moved->responder.resolve(RawJson{moved->payload.dump()}); });
      } else if (inv.command == "fw_test_fail") {
        inv.responder.reject(RawJson{R"("the core said no")"});
      } else {
        return false;
      }
      return true;
    });
    AppContext context;
    context.access = std::make_shared<const AccessTable>(generated_access_table_data());
    auto built = std::move(builder).build(std::move(context));
    if (!built) throw std::runtime_error(built.error().message);
    app = std::move(*built);

    WindowOptions main{.label = "main", .page = "/", .title = "Parlavo", .inner_size = {1100, 720},
                       .min_inner_size = SizeLogical{860, 560}};
    WindowOptions overlay{
        .label = "recording_overlay", .page = "src/overlay/index.html", .title = "Recording", .inner_size = {344, 52}, .min_inner_size = {}};
    overlay.decorations = false;
    overlay.transparent = true;
    overlay.always_on_top = true;
    overlay.resizable = false;
    overlay.focusable = false;
    overlay.skip_taskbar = true;
    WindowOptions notice = overlay;
    notice.label = "notice_overlay";
    notice.page = "src/notice/index.html";
    notice.title = "Parlavo Notice";
    notice.inner_size = {364, 174};
    for (const auto& options : {main, overlay, notice}) {
      auto made = host->create_window(options);
      if (!made) throw std::runtime_error(made.error().message);
      g_signal_connect(view(options.label), "load-changed", G_CALLBACK(&Smoke::on_load_changed), &loads[options.label]);
      auto* history = &load_history[options.label];
      g_signal_connect(view(options.label), "load-changed", G_CALLBACK(&Smoke::note_load_event), history);
      g_signal_connect(view(options.label), "load-failed", G_CALLBACK(&Smoke::note_load_failure), history);
      g_signal_connect(view(options.label), "web-process-terminated", G_CALLBACK(&Smoke::note_process_end), history);
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, int* finished) {
    if (event == WEBKIT_LOAD_FINISHED) ++*finished;
  }

  static void note_load_event(WebKitWebView*, WebKitLoadEvent event, std::string* history) {
    static constexpr const char* names[] = {"started", "redirected", "committed", "finished"};
    *history += std::string(names[event]) + " ";
  }
  static gboolean note_load_failure(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, std::string* history) {
    *history += std::string("failed(") + uri + ": " + error->message + ") ";
    return FALSE;
  }
  static void note_process_end(WebKitWebView*, WebKitWebProcessTerminationReason reason, std::string* history) {
    *history += reason == WEBKIT_WEB_PROCESS_CRASHED ? "process-crashed " : "process-ended ";
  }

  // Waits until window `label` has finished `count` loads. A view's first
  // load now and then stalls before its page commits on a loaded machine,
  // with no error and no ended process; the program's window guard rebuilds
  // a view that shows no sign of life, and this fixture, which has no guard,
  // loads such a page again once, saying so.
  bool loaded(std::string_view label, int count = 1) {
    const auto finished = [&] { return loads.find(label)->second >= count; };
    auto& history = load_history.find(label)->second;
    const auto report = [&](const char* what) {
      std::fprintf(stderr, "window %.*s %s: %s\n", static_cast<int>(label.size()), label.data(), what,
                   history.c_str());
    };
    if (wait_until(finished, 30s)) return true;
    if (history.find("committed") == std::string::npos) {
      report("stalled before its page committed; loading it again");
      webkit_web_view_reload(view(label));
      if (wait_until(finished, 60s)) return true;
    }
    report("did not load");
    return false;
  }

  WebKitWebView* view(std::string_view label) const { return host->web_view(label); }

  // Waits for the window's first page load, then runs `body`.
  JsOutcome js(std::string_view label, const std::string& body) {
    if (!loaded(label)) return JsOutcome{false, {}, "the page did not load"};
    return run_js(view(label), body);
  }
};

class GtkSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "these tests need an X display (scripts/test-env/20-desktop.sh)";
    prepare_web_process_environment();
    static const bool initialised = static_cast<bool>(init_gtk_process("com.parlavo.test", "Parlavo"));
    ASSERT_TRUE(initialised);
    smoke_ = new Smoke();
  }
  static void TearDownTestSuite() {
    if (!smoke_) return;
    // The web context ends its network process, which would otherwise write
    // the profile again after it was removed.
    const auto root = smoke_->root;
    delete std::exchange(smoke_, nullptr);
    std::error_code error;
    fs::remove_all(root, error);
    if (error) std::fprintf(stderr, "removing %s: %s\n", root.c_str(), error.message().c_str());
  }
  static Smoke& smoke() { return *smoke_; }
  static inline Smoke* smoke_ = nullptr;
};

TEST_F(GtkSmoke, PageLoadsUnderItsPolicyWithTheInitScript) {
  const auto outcome = smoke().js("main", R"(
    const violation = new Promise(r =>
      document.addEventListener('securitypolicyviolation', e => r(e.effectiveDirective), { once: true }));
    const inline = document.createElement('script');
    inline.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(inline);
    return {
      refused: await violation,
      inlineRan: window.__inlineRan === true,
      moduleRan: window.__mainModuleRan === true,
      bridge: typeof window.__PARLAVO_IPC__.invoke,
      platform: window.__PARLAVO_IPC__.os.platform,
      label: window.__PARLAVO_IPC__.windowLabel,
    };)");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_THAT(outcome.value["refused"].get<std::string>(), ::testing::StartsWith("script-src"));
  EXPECT_EQ(outcome.value["inlineRan"], false);
  EXPECT_EQ(outcome.value["moduleRan"], true);
  EXPECT_EQ(outcome.value["bridge"], "function");
  EXPECT_EQ(outcome.value["platform"], "linux");
  EXPECT_EQ(outcome.value["label"], "main");
}

TEST_F(GtkSmoke, CommandsResolveOrRejectThePagesPromise) {
  const auto outcome = smoke().js("main", R"(
    const ipc = window.__PARLAVO_IPC__;
    const settle = p => p.then(value => ({ value }),
                               e => ({ error: e instanceof Error ? 'Error: ' + e.message : e }));
    let deep = [];
    for (let i = 0; i < 80; i++) deep = [deep];
    return {
      sync: await settle(ipc.invoke('fw_test_echo', { text: 'a "quote" \u2028 and more' })),
      async: await settle(ipc.invoke('fw_test_echo_async', { n: 42 })),
      coreError: await settle(ipc.invoke('fw_test_fail', {})),
      unknown: await settle(ipc.invoke('fw_test_missing', {})),
      transport: await settle(ipc.invoke('fw_test_echo', { deep })),
    };)");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value["sync"]["value"]["text"], "a \"quote\" \u2028 and more");
  EXPECT_EQ(outcome.value["async"]["value"], json({{"n", 42}}));
  EXPECT_EQ(outcome.value["coreError"]["error"], "the core said no");
  EXPECT_EQ(outcome.value["unknown"]["error"], "command fw_test_missing not found");
  EXPECT_THAT(outcome.value["transport"]["error"].get<std::string>(), ::testing::StartsWith("Error: "));
}

TEST_F(GtkSmoke, TheOverlayIsRefusedWhatItsGrantsLeaveOut) {
  const auto outcome = smoke().js("recording_overlay", R"(
    const ipc = window.__PARLAVO_IPC__;
    const settle = p => p.then(value => ({ value }), e => ({ error: e instanceof Error ? 'Error: ' + e.message : e }));
    return {
      emit: await settle(ipc.invoke('plugin:event|emit', { event: 'fw-test', payload: 1 })),
      theme: await settle(ipc.invoke('plugin:window|theme', {})),
    };)");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value["emit"]["error"], "Command plugin:event|emit not allowed by ACL");
  EXPECT_TRUE(outcome.value["theme"].contains("value")) << outcome.value.dump();
}

TEST_F(GtkSmoke, EventsReachOnlyTheWindowsTheyAreSentTo) {
  // Both pages subscribe and keep what they receive; each can wait for its
  // next event.
  const std::string subscribe = R"(
    const ipc = window.__PARLAVO_IPC__;
    window.__got = [];
    window.__next = () => new Promise(r => { window.__wake = r; });
    const id = ipc.handler(e => { window.__got.push(e.payload); if (window.__wake) window.__wake(); });
    await ipc.invoke('plugin:event|listen', { event: 'fw-test', handler: id });
    return true;)";
  ASSERT_TRUE(smoke().js("main", subscribe).ok);
  ASSERT_TRUE(smoke().js("recording_overlay", subscribe).ok);

  const std::string await_next = "if (window.__got.length === 0) await window.__next(); return window.__got;";
  ASSERT_TRUE(run_js(smoke().view("main"), "window.__pending = window.__next(); return true;").ok);
  ASSERT_TRUE(smoke().app->events().emit_to("main", "fw-test", RawJson{R"({"to":"main"})"}));
  const auto main = run_js(smoke().view("main"), "await window.__pending; return window.__got;");
  ASSERT_TRUE(main.ok) << main.error;
  EXPECT_EQ(main.value, json::parse(R"([{"to":"main"}])"));

  // An event to every window comes after the targeted one: once the overlay
  // has it, it would also have had the first.
  ASSERT_TRUE(smoke().app->events().emit("fw-test", RawJson{R"({"to":"all"})"}));
  const auto overlay = run_js(smoke().view("recording_overlay"), await_next);
  ASSERT_TRUE(overlay.ok) << overlay.error;
  EXPECT_EQ(overlay.value, json::parse(R"([{"to":"all"}])"));
}

// A hidden overlay is not woken for each level: it gets the last one when it
// is shown, and every one while shown.
TEST_F(GtkSmoke, AHiddenWindowGetsOnlyTheLatestLevelWhenShown) {
  auto& events = smoke().app->events();
  events.keep_latest_while_hidden("fw-latest");
  ASSERT_TRUE(smoke().js("recording_overlay", R"(
    const ipc = window.__PARLAVO_IPC__;
    window.__latest = [];
    window.__count = n => new Promise(r => {
      const check = () => window.__latest.length >= n ? r(window.__latest) : setTimeout(check, 5);
      check();
    });
    const id = ipc.handler(e => window.__latest.push(e.payload));
    await ipc.invoke('plugin:event|listen', { event: 'fw-latest', handler: id });
    return true;)").ok);
  ASSERT_TRUE(smoke().host->hide("recording_overlay"));
  // The page answers after the hide has run on the main thread.
  ASSERT_TRUE(smoke().js("recording_overlay", "return true;").ok);
  for (const char* level : {"1", "2", "3"}) ASSERT_TRUE(events.emit_to("recording_overlay", "fw-latest", RawJson{level}));
  // A broadcast after the held ones: once the page has it, a held one would
  // have come before it.
  ASSERT_TRUE(events.emit("fw-latest", RawJson{"0"}));
  auto got = run_js(smoke().view("recording_overlay"), "return await window.__count(1);");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, json::parse("[0]")) << "nothing reached the hidden page but the broadcast";

  ASSERT_TRUE(smoke().host->show("recording_overlay"));
  got = run_js(smoke().view("recording_overlay"), "return await window.__count(2);");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, json::parse("[0, 3]"));
  ASSERT_TRUE(events.emit_to("recording_overlay", "fw-latest", RawJson{"4"}));
  ASSERT_TRUE(events.emit_to("recording_overlay", "fw-latest", RawJson{"5"}));
  got = run_js(smoke().view("recording_overlay"), "return await window.__count(4);");
  ASSERT_TRUE(got.ok) << got.error;
  EXPECT_EQ(got.value, json::parse("[0, 3, 4, 5]"));
  ASSERT_TRUE(smoke().host->hide("recording_overlay"));
  ASSERT_TRUE(smoke().js("recording_overlay", "return true;").ok);
}

// A recording sends the microphone's level to the overlay's page many
// times a second, so a delivery must give back what it allocates once the
// page has the event: a few hundred bytes kept per delivery are megabytes
// over a day of dictations.
TEST_F(GtkSmoke, EventsDeliveredToAPageKeepNoMemory) {
  ASSERT_TRUE(smoke().js("main", R"(
    const ipc = window.__PARLAVO_IPC__;
    window.__levels = 0;
    window.__goal = null;
    window.__reached = n => new Promise(r => { if (window.__levels >= n) r(); else window.__goal = [n, r]; });
    const id = ipc.handler(() => {
      window.__levels += 1;
      const goal = window.__goal;
      if (goal && window.__levels >= goal[0]) { window.__goal = null; goal[1](); }
    });
    await ipc.invoke('plugin:event|listen', { event: 'fw-level', handler: id });
    return true;)").ok);
  const RawJson level{"[0.012,0.034,0.056,0.078,0.091,0.087,0.065,0.043,0.021,0.01,0.02,0.03,0.04,0.05,0.06,0.07]"};
  constexpr int kPerRound = 20;
  int sent = 0;
  // In rounds that the page takes in before the next, as a recording sends
  // them: a burst queued at once would measure the queue's peak instead.
  const auto deliver = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < kPerRound; ++i) {
        if (!smoke().app->events().emit_to("main", "fw-level", level)) return false;
      }
      sent += kPerRound;
      if (!run_js(smoke().view("main"), "await window.__reached(" + std::to_string(sent) + "); return true;").ok) {
        return false;
      }
    }
    return true;
  };
  // The first deliveries fill the caches and pools that stay for good.
  ASSERT_TRUE(deliver(25));
  const auto before = heap_bytes_in_use();
  constexpr int kRounds = 200;
  ASSERT_TRUE(deliver(kRounds)) << "the page stopped taking the events after " << sent;
  const auto after = heap_bytes_in_use();
  const auto kept = after > before ? after - before : 0;
  constexpr std::size_t kDeliveries = kRounds * kPerRound;
  EXPECT_LT(kept, kDeliveries * 32) << kept / kDeliveries << " bytes kept per delivery";
}

TEST_F(GtkSmoke, LocalStorageIsSharedBetweenWindows) {
  ASSERT_TRUE(smoke()
                  .js("recording_overlay", R"(
    window.__stored = new Promise(r => addEventListener('storage', e => { if (e.key === 'fw-test') r(e.newValue); }));
    return true;)")
                  .ok);
  ASSERT_TRUE(smoke().js("main", "localStorage.setItem('fw-test', 'from main'); return true;").ok);
  const auto read = run_js(smoke().view("recording_overlay"),
                           "return { event: await window.__stored, item: localStorage.getItem('fw-test') };");
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.value, json::parse(R"({"event":"from main","item":"from main"})"));
}

TEST_F(GtkSmoke, TheOverlayShowsAboveWithoutTakingFocusEvenWhenClicked) {
  X11 x;
  ASSERT_TRUE(x.get());
  auto& host = *smoke().host;
  ASSERT_TRUE(host.focus("main"));
  const auto main_xid = [&] { return xid_of(host.gtk_window("main")); };
  ASSERT_TRUE(wait_until([&] { return main_xid() && x.focus_is_in(main_xid()); })) << "main never got the focus";
  ASSERT_TRUE(smoke().js("recording_overlay", "return true;").ok);

  const RectPx wanted{200, 640, 344, 52};
  ASSERT_TRUE(host.set_bounds_px("recording_overlay", wanted));
  ASSERT_TRUE(host.show_topmost_no_activate("recording_overlay"));
  const auto overlay = [&] { return xid_of(host.gtk_window("recording_overlay")); };
  ASSERT_TRUE(wait_until([&] {
    if (!overlay()) return false;
    const auto p = x.placement(overlay());
    return p.viewable && p.x == wanted.x && p.y == wanted.y && p.width == wanted.width && p.height == wanted.height;
  })) << "overlay at " << x.placement(overlay()).x << "," << x.placement(overlay()).y << " size "
      << x.placement(overlay()).width << "x" << x.placement(overlay()).height;
  ASSERT_TRUE(wait_until([&] {
    const auto state = x.atoms(overlay(), "_NET_WM_STATE");
    return std::ranges::count(state, "_NET_WM_STATE_ABOVE") == 1;
  }));
  EXPECT_THAT(x.atoms(overlay(), "_NET_WM_STATE"),
              ::testing::IsSupersetOf({"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}));
  EXPECT_THAT(x.atoms(overlay(), "_NET_WM_WINDOW_TYPE"), ::testing::Contains("_NET_WM_WINDOW_TYPE_NOTIFICATION"));
  XWMHints* hints = XGetWMHints(x.get(), overlay());
  ASSERT_NE(hints, nullptr);
  EXPECT_TRUE((hints->flags & InputHint) && !hints->input);
  XFree(hints);
  EXPECT_TRUE(x.focus_is_in(main_xid())) << "showing the overlay took the focus";

  // A click on the overlay's button reaches its page and leaves the focus
  // where it was.
  ASSERT_TRUE(run_js(smoke().view("recording_overlay"),
                     "window.__clicked = new Promise(r => addEventListener('fw-test-cancel', r, { once: true }));"
                     "return true;")
                  .ok);
  x.click(wanted.x + wanted.width / 2, wanted.y + wanted.height / 2);
  const auto clicked = run_js(smoke().view("recording_overlay"), "await window.__clicked; return window.__cancelClicks;");
  ASSERT_TRUE(clicked.ok) << clicked.error;
  EXPECT_EQ(clicked.value, 1);
  XSync(x.get(), False);
  EXPECT_TRUE(x.focus_is_in(main_xid())) << "clicking the overlay took the focus";

  const fs::path artifacts = PARLAVO_ARTIFACTS_DIR;
  fs::create_directories(artifacts);
  const auto shot = "import -window root " + (artifacts / "fw-smoke.png").string();
  EXPECT_EQ(std::system(shot.c_str()), 0);
}

TEST_F(GtkSmoke, MainComesToTheFrontFromAnotherApplicationAndACloseHidesIt) {
  X11 x;
  ASSERT_TRUE(x.get());
  auto& host = *smoke().host;
  ASSERT_TRUE(smoke().loaded("main"));
  const ::Window other = x.make_focused_window();
  x.activate(other);
  ASSERT_TRUE(wait_until([&] { return x.focus_is_in(other); })) << "the other window never got the focus";

  // Asked from the tray or a second start: main takes the focus from the
  // application in front.
  ASSERT_TRUE(host.focus("main"));
  const auto main_xid = [&] { return xid_of(host.gtk_window("main")); };
  ASSERT_TRUE(wait_until([&] { return main_xid() && x.focus_is_in(main_xid()); })) << "main stayed behind";
  // Window managers and task bars group and name it by the class it was
  // given, not by one made from the program's name (com.parlavo.test here).
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(x.get(), main_xid(), &hint));
  EXPECT_STREQ(hint.res_class, "Parlavo");
  XFree(hint.res_name);
  XFree(hint.res_class);

  // The window manager's close button reaches the window-event handler,
  // which keeps main and only hides it.
  gtk_window_close(GTK_WINDOW(host.gtk_window("main")));
  ASSERT_TRUE(wait_until([&] { return !x.placement(main_xid()).viewable; }));
  EXPECT_EQ(smoke().close_requests, std::vector<std::string>{"main"});
  EXPECT_TRUE(host.exists("main"));
  EXPECT_NE(host.web_view("main"), nullptr);
  XDestroyWindow(x.get(), other);
  XSync(x.get(), False);
}

// Under a compositing manager the overlay is see-through outside its pill.
TEST_F(GtkSmoke, TheOverlayIsTransparentOutsideThePillUnderACompositor) {
  X11 x;
  ASSERT_TRUE(x.get());
  ASSERT_FALSE(x.compositing()) << "another compositing manager runs on this display";
  pid_t compositor = 0;
  char name[] = "xcompmgr";
  char* arguments[] = {name, nullptr};
  ASSERT_EQ(posix_spawnp(&compositor, "xcompmgr", nullptr, nullptr, arguments, environ), 0);
  const bool composited = wait_until([&] { return x.compositing(); });

  auto& host = *smoke().host;
  // The main page (blue) lies behind the overlay's corner.
  const bool loaded = smoke().loaded("main") && smoke().loaded("recording_overlay");
  const RectPx pill{300, 300, 344, 52};
  (void)host.set_bounds_px("main", {0, 0, 1100, 720});
  (void)host.show("main");
  (void)host.set_bounds_px("recording_overlay", pill);
  (void)host.show_topmost_no_activate("recording_overlay");
  const auto overlay = [&] { return xid_of(host.gtk_window("recording_overlay")); };
  const bool placed = wait_until([&] {
    const auto p = overlay() ? x.placement(overlay()) : X11::Placement{};
    return p.viewable && p.x == pill.x && p.y == pill.y;
  });
  // The corner outside the pill's rounding shows the page below, the pill
  // the overlay page's red. Both are read in one frame: before the overlay
  // page has painted, the whole window is see-through and the corner alone
  // proves nothing.
  unsigned long corner = 0;
  unsigned long centre = 0;
  const bool painted = wait_until([&] {
    corner = x.pixel(pill.x + 1, pill.y + 1);
    centre = x.pixel(pill.x + pill.width / 2 - 60, pill.y + pill.height / 2);
    return corner == 0x2e86de && centre == 0xc0392b;
  });
  kill(compositor, SIGTERM);
  waitpid(compositor, nullptr, 0);
  ASSERT_TRUE(composited) << "xcompmgr did not start";
  ASSERT_TRUE(loaded && placed);
  EXPECT_TRUE(painted) << std::hex << "corner pixel " << corner << ", centre pixel " << centre;
}

TEST_F(GtkSmoke, ARecordingFetchedThroughTheAssetSchemePlaysFromABlob) {
  const auto inside = (smoke().root / "recordings" / "take.wav").string();
  const auto outside = (smoke().root / "outside" / "secret.wav").string();
  const auto outcome = smoke().js("main", "const inside = " + json(inside).dump() + ", outside = " +
                                              json(outside).dump() + R"(;
    const ipc = window.__PARLAVO_IPC__;
    const response = await fetch(ipc.assetUrl(inside));
    if (!response.ok) return { status: response.status };
    const audio = new Audio();
    const played = new Promise((resolve, reject) => {
      audio.addEventListener('loadedmetadata', () => resolve(audio.duration));
      audio.addEventListener('error', () => reject(new Error('media error ' + audio.error.code)));
    });
    audio.src = URL.createObjectURL(await response.blob());
    const duration = await played;
    const refused = await fetch(ipc.assetUrl(outside)).then(r => r.status, e => 'failed: ' + e);
    return { status: response.status, duration, refused };)");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(outcome.value["status"], 200);
  EXPECT_NEAR(outcome.value["duration"].get<double>(), 1.0, 0.01);
  EXPECT_NE(outcome.value["refused"], 200) << outcome.value.dump();
}

TEST_F(GtkSmoke, TheDarkThemeReachesThePagesColourScheme) {
  const auto watching = smoke().js("main", R"(
    const query = matchMedia('(prefers-color-scheme: dark)');
    window.__dark = query.matches ? Promise.resolve(true)
                                  : new Promise(r => query.addEventListener('change', e => r(e.matches), { once: true }));
    return true;)");
  ASSERT_TRUE(watching.ok) << watching.error;
  // Pages of hidden windows follow when they are shown.
  smoke().host->set_theme(Theme::Dark);
  ASSERT_TRUE(smoke().host->show("main"));
  const auto dark = run_js(smoke().view("main"), "return await window.__dark;");
  ASSERT_TRUE(dark.ok) << dark.error;
  EXPECT_EQ(dark.value, true);
  const auto answered = smoke().js("main", "return await window.__PARLAVO_IPC__.invoke('plugin:window|theme', {});");
  EXPECT_EQ(answered.value, "dark");
  smoke().host->set_theme(std::nullopt);
}

TEST_F(GtkSmoke, PagesComeBackWhenTheWebProcessEnds) {
  ASSERT_TRUE(smoke().js("notice_overlay", "window.__before = true; return true;").ok);
  const int loads = smoke().loads["notice_overlay"];
  webkit_web_view_terminate_web_process(smoke().view("notice_overlay"));
  // The reloaded page is a new document with the bridge in place.
  ASSERT_TRUE(smoke().loaded("notice_overlay", loads + 1)) << "the page was not loaded again";
  const auto back = run_js(smoke().view("notice_overlay"), R"(
    return { before: window.__before === true,
             echo: await window.__PARLAVO_IPC__.invoke('fw_test_echo', { back: true }) };)");
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.value, json::parse(R"({"before":false,"echo":{"back":true}})"));
}

// The page asks for the save dialog and waits; the answer is what the user
// chose, and the history's export reads the same path.
TEST_F(GtkSmoke, TheSaveDialogAnswersThePageAndTheExportSeesItsChoice) {
  X11 x;
  ASSERT_TRUE(x.get());
  const commands::LastSavePath last_save(smoke().dialogs);
  const auto destination = smoke().root / "outside" / "parlavo-2026-03-01-0930.wav";
  const std::string ask = "window.__saved = window.__PARLAVO_IPC__.invoke('plugin:dialog|save', { title: 'Export recording', "
                          "defaultPath: " + json(destination.string()).dump() +
                          ", filters: [{ name: 'WAV recording', extensions: ['wav'] }] }); return true;";
  const struct {
    KeySym key;
    json answer;
    std::optional<fs::path> recorded;
  } cases[] = {{XK_Return, destination.string(), destination}, {XK_Escape, nullptr, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    ASSERT_TRUE(smoke().js("main", ask).ok);
    ASSERT_TRUE(wait_until([] { return dialog_active("Export recording"); })) << "the save dialog did not show";
    x.tap(c.key);
    const auto saved = run_js(smoke().view("main"), "return await window.__saved;");
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value, c.answer);
    EXPECT_EQ(last_save.last_save_path(), c.recorded);
  }
}

TEST_F(GtkSmoke, ConfirmAnswersTheButtonWhileTheLoopRuns) {
  X11 x;
  ASSERT_TRUE(x.get());
  for (const auto& [key, answer] : {std::pair{XK_Return, true}, std::pair{XK_Escape, false}}) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(smoke()
                    .js("main", "window.__confirmed = window.__PARLAVO_IPC__.invoke('plugin:dialog|confirm', "
                                "{ title: 'Delete recording', message: 'Delete this recording?', kind: 'warning' });"
                                "return true;")
                    .ok);
    ASSERT_TRUE(wait_until([] { return dialog_active("Delete recording"); })) << "the box did not show";
    // The page still gets answers while the box is open.
    const auto echo = run_js(smoke().view("main"), "return await window.__PARLAVO_IPC__.invoke('fw_test_echo', { n: 1 });");
    EXPECT_EQ(echo.value, json({{"n", 1}})) << echo.error;
    x.tap(key);
    const auto confirmed = run_js(smoke().view("main"), "return await window.__confirmed;");
    ASSERT_TRUE(confirmed.ok) << confirmed.error;
    EXPECT_EQ(confirmed.value, answer);
  }
}

TEST_F(GtkSmoke, RevealAsksTheFileManagerToShowTheFile) {
  testing::FakeFileManager file_manager;
  ASSERT_TRUE(file_manager.owns_name());
  const auto take = smoke().root / "recordings" / "take.wav";
  const auto shown = smoke().js("main", "return await window.__PARLAVO_IPC__.invoke('plugin:opener|reveal_item_in_dir', "
                                        "{ path: " + json(take.string()).dump() + " });");
  ASSERT_TRUE(shown.ok) << shown.error;
  EXPECT_EQ(shown.value, nullptr);
  EXPECT_EQ(file_manager.shown(), std::vector<std::string>{"file://" + take.string()});
}

}  // namespace
}  // namespace parlavo::fw
