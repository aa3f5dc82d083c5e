// The tray's work on each dictation's path: change_tray_icon Idle →
// Recording → Idle on the AppIndicator tray of a real display (picture read,
// checked and set; menu built and set; tooltip), and the menu build alone.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "framework/core/main_thread.hpp"
#include "framework/desktop/tray.hpp"
#include "runtime/main_loop.hpp"
#include "settings/settings_store.hpp"
#include "tray/indicator_host.hpp"
#include "tray/labels.hpp"
#include "tray/menu.hpp"
#include "tray/tray_icon.hpp"

namespace {

using namespace parlavo;

// Stands in for the rest of the application with fixed answers and empty actions, so each menu
// build sees the same inputs and no time goes into real devices, windows or the clipboard.
class QuietNeighbours final : public tray::TrayNeighbours {
 public:
  int app_gate_mode() override { return 1; }
  Result<std::vector<std::string>> list_input_devices() override {
    return std::vector<std::string>{"Built-in Audio Analog Stereo", "USB Microphone"};
  }
  // Names the second device of list_input_devices, so the microphone in use is one the menu can
  // list.
  std::optional<std::string> microphone_in_use() override { return "USB Microphone"; }
  Status apply_microphone_priority(const std::vector<std::string>&) override { return {}; }
  bool a_local_model_is_installed() override { return true; }
  void cancel_current_operation() override {}
  void spawn_update_check(bool) override {}
  void raise_notice(tray::NoticeRequest) override {}
  void show_main_window() override {}
  Status emit_to_main_window(std::string_view) override { return {}; }
  Status emit_settings_changed() override { return {}; }
  Status copy_to_clipboard(std::string) override { return {}; }
  Status open_url(std::string) override { return {}; }
  void exit_app(int) override {}
};

// Gives the same answer each time: the system is dark, and the main window's theme is unknown.
class NoTheme final : public tray::SystemTheme {
 public:
  std::optional<bool> system_is_light() override { return false; }
  std::optional<bool> main_window_is_light() override { return std::nullopt; }
};

void change_tray_icon_on_the_gtk_tray(benchmark::State& state) {
  // gtk_init_check reports failure where gtk_init would end the program, so a machine without a
  // display skips this benchmark and still runs the others. GTK must be initialised before the
  // tray is created below.
  if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("needs a display");
    return;
  }
  // The loop and the main thread are declared before everything that uses them, so they are
  // destroyed last.
  MainLoop loop;
  fw::MainThread main(loop);
  auto indicator = fw::AppIndicatorTray::create(main, {"com.parlavo.bench", "Parlavo", std::nullopt, nullptr, nullptr});
  if (!indicator) {
    state.SkipWithError(indicator.error().message.c_str());
    return;
  }
  const auto data = std::filesystem::temp_directory_path() / "parlavo-tray-bench";
  settings::SettingsStoreConfig config;
  config.data_dir = data;
  auto store = std::make_shared<settings::SettingsStore>(std::move(config));
  auto shared = std::make_shared<tray::TrayShared>();
  // The tray moves out of `indicator` here, which must not be used afterwards. The menu and the
  // icon share this one host, so both act on the same tray.
  auto host = std::make_shared<tray::IndicatorIconHost>(std::shared_ptr<fw::AppIndicatorTray>(std::move(*indicator)));
  auto menu = std::make_shared<tray::TrayMenu>(shared, store, std::make_shared<QuietNeighbours>(), host);
  tray::TrayIcon icon({.shared = shared,
                       .menu = menu,
                       .icon = host,
                       .theme = std::make_shared<NoTheme>(),
                       .mask = nullptr,
                       .windows = nullptr,
                       .clear_start_window = {},
                       .resource_dir = PARLAVO_SOURCE_DIR});
  // A round holds two changes, to Recording and back to Idle, so 600 us reported means about 300
  // us a change on average.
  for (auto _ : state) {
    icon.change_tray_icon(tray::TrayIconState::Recording);
    icon.change_tray_icon(tray::TrayIconState::Idle);
    // Runs whatever GTK has ready without blocking, until nothing is left. The events caused by a
    // change are thus counted in its own round and do not pile up for later ones.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  std::filesystem::remove_all(data);
}
BENCHMARK(change_tray_icon_on_the_gtk_tray)->Unit(benchmark::kMicrosecond);

// Times the menu build by itself: it needs no display, store or tray, and the German labels are
// looked up before the loop.
void build_full_menu(benchmark::State& state) {
  tray::MenuInputs in;
  in.devices = {"Built-in Audio Analog Stereo", "USB Microphone"};
  // The device in use and the only priority entry both name a device from the list above, so the
  // three inputs agree with each other.
  in.device_in_use = "USB Microphone";
  in.microphone_priority = {"USB Microphone"};
  const auto labels = tray::tray_i18n::labels_for("de");
  for (auto _ : state) benchmark::DoNotOptimize(tray::build_tray_menu(in, labels));
}
BENCHMARK(build_full_menu)->Unit(benchmark::kMicrosecond);

}  // namespace
