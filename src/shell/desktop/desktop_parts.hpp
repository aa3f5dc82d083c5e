#pragma once
// The parts of a normal start that the start-up creates one after the other:
// the framework's application and host, the managers, the windows' owners
// and the account. The start-up fills the slots on the main thread, in its
// fixed order, and hands each part the few slots it uses; no part keeps the
// whole. A slot a part needs before the step that fills it is a late slot,
// which the part keeps a copy of.

#include <functional>
#include <memory>
#include <string_view>

#include "notices/notice.hpp"
#include "platform/desktop.hpp"
#include "runtime/executor.hpp"
#include "shell/cli.hpp"
#include "shell/log_setup.hpp"
#include "shell/desktop/late_slot.hpp"
#include "shell/desktop/service_origins.hpp"
#include "shell/startup_watch.hpp"
#include "shell/window_guard.hpp"
#include "tray/desktop_tray.hpp"

namespace parlavo {
namespace fw {
class App;
class GtkHost;
class MainThread;
}  // namespace fw
namespace settings {
class SettingsStore;
}
namespace model {
class ModelManager;
}
namespace transcription {
class TranscriptionManager;
}
namespace recording {
class AudioRecordingManager;
}
namespace history {
class HistoryManager;
}
namespace account {
class AccountState;
class AppGate;
}  // namespace account
namespace notices {
class NoticeCenter;
class SaveFailureNotices;
}
namespace overlay {
class RecordingOverlay;
class Desktop;
class CommandModeSession;
}  // namespace overlay
namespace delivery {
struct PasteContext;
}
namespace updater {
class Updater;
}
namespace shortcuts {
class ShortcutRegistry;
}
namespace diagnostics::crash {
class CrashModule;
}
namespace diagnostics::telemetry {
class Telemetry;
}
namespace pipeline {
class KeptCustomWords;
class LexiconStore;
}
namespace hosted::local_reports {
class ReportQueue;
class ReportingTask;
}  // namespace hosted::local_reports
namespace commands {
struct MainWindowAlive;
struct OverlayFlag;
}  // namespace commands
}  // namespace parlavo

namespace parlavo::shell {

class DesktopDictation;

// Every hotkey press and release, handed to the dictation pipeline.
using HotkeyHandler = std::function<void(std::string_view binding, std::string_view hotkey, bool pressed)>;

struct DesktopParts {
  // Given by the process entry.
  CliArgs args;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<Executor> executor;
  std::shared_ptr<LogLimits> limits;
  ServiceOrigins origins;
  // The window guard's limits, the main window's page and the page script:
  // the defaults, unless the desktop tests change them (PARLAVO_TEST_HOOKS).
  WindowGuardLimits guard_limits;
  std::string main_page = "/";
  // A script the desktop tests add to every page (empty otherwise); its
  // console lines go to standard output.
  std::string page_test_script;
  // Cards time out by their level, unless the desktop tests keep them up
  // until dismissed.
  notices::CardLifetime card_lifetime = notices::CardLifetime::ByLevel;

  std::shared_ptr<const Clock> watch_clock;
  std::shared_ptr<StartupWatch> watch;

  // The framework, once built.
  fw::App* app = nullptr;
  fw::GtkHost* host = nullptr;
  std::shared_ptr<commands::MainWindowAlive> main_window_alive;
  std::shared_ptr<commands::OverlayFlag> overlay_flag;
  std::shared_ptr<pipeline::LexiconStore> lexicons;
  // The custom words and their index, kept across dictations for every recogniser.
  std::shared_ptr<pipeline::KeptCustomWords> custom_words;

  // The background parts of the setup sequence.
  std::shared_ptr<account::AccountState> account;
  std::shared_ptr<account::AppGate> gate;
  std::shared_ptr<hosted::local_reports::ReportQueue> report_queue;
  std::shared_ptr<hosted::local_reports::ReportingTask> reporting;
  LateSlot<diagnostics::crash::CrashModule> crash;
  std::shared_ptr<diagnostics::telemetry::Telemetry> telemetry;

  // The initialisation's managers and windows.
  std::shared_ptr<model::ModelManager> models;
  std::shared_ptr<transcription::TranscriptionManager> recognition;
  LateSlot<recording::AudioRecordingManager> recording;
  std::shared_ptr<history::HistoryManager> history;
  std::shared_ptr<overlay::Desktop> desktop;
  LateSlot<overlay::RecordingOverlay> overlay;
  // Command mode's state, which the recording overlay shows.
  std::shared_ptr<overlay::CommandModeSession> command_session;
  LateSlot<notices::NoticeCenter> notices;
  // The card for a data folder that takes no writes; null without a folder.
  std::shared_ptr<notices::SaveFailureNotices> save_failures;
  // Filled in place by the tray step.
  std::shared_ptr<tray::DesktopTray> tray = std::make_shared<tray::DesktopTray>();
  LateSlot<updater::Updater> updater;
  LateSlot<shortcuts::ShortcutRegistry> shortcuts;
  // The dictation pipeline's handler of every hotkey event, once it runs.
  LateSlot<HotkeyHandler> handle_shortcut_event;
  // The dictation pipeline and the paste entry every delivery goes
  // through; the paste entry is used on the main thread only.
  std::shared_ptr<DesktopDictation> dictation;
  LateSlot<delivery::PasteContext> paste;
  // The desktop this run is on, behind the interfaces each part uses; the
  // X server's until start-up opens the one the session names.
  std::shared_ptr<platform::Desktop> platform_desktop = std::make_shared<platform::Desktop>();
};

}  // namespace parlavo::shell
