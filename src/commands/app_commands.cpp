// Windows, notices and application information. Bodies whose neighbour has
// not landed answer what their row fixes without it: a missing notice worker
// has no card to dismiss, fit or show; a missing coordinator has nothing to
// cancel.

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "commands/app_state.hpp"
#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "managers/account/app_gate.hpp"
#include "notices/notice_center.hpp"
#include "notices/notice_json.hpp"
#include "runtime/log.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"
#include "settings/write_lock.hpp"

namespace parlavo::notices {
void from_json(const nlohmann::json& value, NoticeActionId& out);
}  // namespace parlavo::notices

PARLAVO_IPC_TYPE_NAME(parlavo::notices::NoticeActionId, "NoticeActionId");
PARLAVO_IPC_TYPE_NAME(parlavo::notices::Notice, "Notice");

namespace parlavo::notices {

void from_json(const nlohmann::json& value, NoticeActionId& out) {
  if (value.is_string()) {
    if (const auto id = action_from_name(value.get<std::string>())) {
      out = *id;
      return;
    }
    throw std::invalid_argument(fmt::format(
        "unknown variant `{}`, expected one of `check_microphone`, `open_account`, `insert_held_back_transcript`, "
        "`show_update`, `open_recognition`",
        value.get<std::string>()));
  }
  throw std::invalid_argument(fmt::format("invalid type: {}, expected a string", fw::detail::describe_json(value)));
}

}  // namespace parlavo::notices

namespace parlavo::commands {

namespace {

using notices::NoticeActionId;
using notices::NoticeCenter;

auto app_log() { return log::get("parlavo_app_lib"); }

// The main window's page event for a navigating action.
std::string_view page_event_of(NoticeActionId action) {
  switch (action) {
    case NoticeActionId::CheckMicrophone:
      return "open-microphone-doctor";
    case NoticeActionId::OpenAccount:
      return "open-account";
    case NoticeActionId::ShowUpdate:
      return "show-update";
    case NoticeActionId::OpenRecognition:
      return "open-recognition";
    case NoticeActionId::InsertHeldBackTranscript:
      break;
  }
  return {};
}

template <class T>
std::shared_ptr<T> held(CommandContext& c) {
  return c.app.state().try_get<T>();
}

void show_main_window(CommandContext& c) {
  if (auto shower = held<MainWindowShower>(c)) shower->show_main_window();
}

}  // namespace

// The held-back transcript goes to the focused application from the main
// thread's queue, after this command has answered. A failed paste puts it
// back for another press, unless a newer transcript was held meanwhile.
std::expected<void, std::string> insert_held_back_transcript(CommandContext& c) {
  auto slot = held<HeldBackTranscript>(c);
  auto taken = slot ? slot->take() : std::nullopt;
  if (!taken) {
    app_log()->debug("Insert-anyway pressed with no held-back transcript left");
    return {};
  }
  auto paster = held<TranscriptPaster>(c);
  const bool posted = c.app.main_thread().post([slot, paster, taken = std::move(*taken)]() mutable {
    auto pasted = [slot, taken](Status outcome) mutable {
      if (outcome) return;
      app_log()->error("Failed to insert the held-back transcript: {}", outcome.error().message);
      slot->put_back(std::move(taken));
    };
    if (!paster) return pasted(fail("text delivery is not available"));
    const auto text = taken.text;
    paster->paste_transcript(text, std::move(pasted));
  });
  if (!posted) return std::unexpected("Failed to reach the main thread: the main loop has ended");
  return {};
}

void install_app_commands(Dispatcher& d) {
  PARLAVO_BIND(d, main_window_alive, [](CommandContext& c) {
    if (c.caller.window_label != "main") return;
    if (auto alive = held<MainWindowAlive>(c); alive && !alive->value.exchange(true))
      app_log()->debug("the main window's page reported in");
  });
  PARLAVO_BIND(d, show_main_window_command, [](CommandContext& c) -> std::expected<void, std::string> {
    show_main_window(c);
    return {};
  });
  PARLAVO_BIND(d, perform_notice_action, [](CommandContext& c, NoticeActionId action) -> std::expected<void, std::string> {
    if (action == NoticeActionId::InsertHeldBackTranscript) return insert_held_back_transcript(c);
    show_main_window(c);
    const auto sent = c.app.events().emit_to("main", page_event_of(action), fw::RawJson::null());
    if (!sent) return std::unexpected(fmt::format("Failed to reach the main window: {}", sent.error().message));
    return {};
  });
  PARLAVO_BIND(d, initialize_input_simulator, [](CommandContext& c) -> std::expected<void, std::string> {
    if (auto startup = held<DesktopStartup>(c)) startup->initialize_input_simulator();
    return {};
  });
  PARLAVO_BIND(d, initialize_shortcuts, [](CommandContext& c) -> std::expected<void, std::string> {
    if (auto startup = held<DesktopStartup>(c)) startup->initialize_shortcuts();
    return {};
  });
  PARLAVO_BIND(d, open_help, [](CommandContext& c) {
    if (auto help = held<HelpPage>(c)) help->open_help_page();
  });
  PARLAVO_BIND(d, cancel_operation, [](CommandContext& c) {
    if (auto canceller = held<OperationCanceller>(c)) canceller->cancel_current_operation();
  });
  PARLAVO_BIND(d, current_notice, [](CommandContext& c) -> std::optional<notices::Notice> {
    auto center = held<NoticeCenter>(c);
    return center ? center->current_notice() : std::nullopt;
  });
  PARLAVO_BIND(d, dismiss_notice, [](CommandContext& c, std::uint32_t id) {
    if (auto center = held<NoticeCenter>(c)) center->dismiss_notice(id);
  });
  PARLAVO_BIND(d, fit_notice_to_card, [](CommandContext& c, double height) {
    if (auto center = held<NoticeCenter>(c)) center->fit_notice_to_card(height);
  });
  PARLAVO_BIND(d, is_portable, [](CommandContext&) {
    std::error_code error;
    const auto dir = settings::PORTABLE_DATA_DIR.get();
    return dir && std::filesystem::is_directory(*dir, error);
  });
  PARLAVO_BIND(d, finish_onboarding, [](CommandContext& c) -> std::expected<void, std::string> {
    auto found = fw::state_arg<settings::SettingsStore>(c.app.state(), "settings", c.command);
    if (!found) return std::unexpected(found.error().message);
    const auto& store = *found;
    {
      std::lock_guard lock(settings::SETTINGS_WRITE_LOCK);
      auto record = store->get_settings();
      if (record.onboarding_completed) return {};
      record.onboarding_completed = true;
      (void)store->write_settings(record);  // a failed save is reported by the store
    }
    log::get("parlavo_app_lib::commands")->info("the first run is finished");
    // A gate change during the guide took the hotkeys off and kept their
    // initialised mark, so the guide's own request for them did nothing: the
    // gate is applied once more now that the guide is done.
    if (auto gate = c.app.state().try_get<account::AppGate>()) gate->onboarding_finished();
    return {};
  });
  PARLAVO_BIND(d, test_server_host, [](CommandContext&) -> std::optional<std::string> { return std::nullopt; });
  PARLAVO_BIND(d, get_app_dir_path, [](CommandContext& c) -> std::expected<std::string, std::string> {
    auto store = held<settings::SettingsStore>(c);
    if (!store) return std::unexpected("Failed to get app data directory: the settings store is not available");
    const auto& dir = store->app_data_dir();
    if (!dir) return std::unexpected(fmt::format("Failed to get app data directory: {}", dir.error().message));
    return dir->string();
  });
  // The two platform queries share one answer on this platform.
  PARLAVO_BIND(d, is_laptop, [](CommandContext&) -> std::expected<bool, std::string> { return false; });
  PARLAVO_BIND(d, check_apple_intelligence_available, [](CommandContext&) { return false; });
}

}  // namespace parlavo::commands
