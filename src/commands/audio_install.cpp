// The microphone and output-device rows: device lists from the recording
// manager, the choices kept in the settings store.

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/install.hpp"
#include "commands/sound_settings.hpp"
#include "managers/audio/consent.hpp"
#include "managers/audio/recording_manager.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::recording {
// Found by argument-dependent lookup when the reply is encoded. The ordered JSON type keeps the
// keys in the order written here.
void to_json(nlohmann::ordered_json& out, const AudioDevice& device) {
  out = {{"index", device.index}, {"name", device.name}, {"is_default", device.is_default}};
}
// The status already writes itself as JSON text, so it is parsed back into a tree to fit the
// encoder's two-argument form. Text that is not valid JSON would make parse throw.
static void to_json(nlohmann::ordered_json& out, const WindowsMicrophonePermissionStatus& status) {
  out = nlohmann::ordered_json::parse(status.to_json());
}
}  // namespace parlavo::recording

namespace parlavo::commands {
struct CustomSounds {
  bool start = false;
  bool stop = false;
};
static void to_json(nlohmann::ordered_json& out, const CustomSounds& sounds) {
  out = {{"start", sounds.start}, {"stop", sounds.stop}};
}
}  // namespace parlavo::commands

PARLAVO_IPC_TYPE_NAME(parlavo::recording::AudioDevice, "AudioDevice");
PARLAVO_IPC_TYPE_NAME(parlavo::recording::WindowsMicrophonePermissionStatus, "WindowsMicrophonePermissionStatus");
PARLAVO_IPC_TYPE_NAME(parlavo::commands::CustomSounds, "CustomSounds");

namespace parlavo::commands {

namespace {

// Exactly "default", seven ASCII letters in any case, no trimming.
bool names_the_default(std::string_view name) {
  // Any case is accepted: "DEFAULT" passes, while " default" has eight characters and fails on
  // length alone.
  constexpr std::string_view kDefault = "default";
  // Equal lengths also keep the index into kDefault in range below.
  if (name.size() != kDefault.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Folds only A to Z by hand, so the result does not depend on the locale and other bytes are
    // compared unchanged.
    const char c = (name[i] >= 'A' && name[i] <= 'Z') ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != kDefault[i]) return false;
  }
  return true;
}

// The list the front end shows: the system default first, then the devices
// as enumerated, none of them marked default.
std::vector<recording::AudioDevice> with_default_entry(std::vector<recording::AudioDevice> devices) {
  // Two enumerated devices give three entries; an empty enumeration still gives this one, so the
  // list is never empty.
  std::vector<recording::AudioDevice> out{{"default", "Default", true}};
  for (auto& device : devices) {
    // The system's own default device loses its mark, which leaves the first entry as the only one
    // flagged.
    device.is_default = false;
    out.push_back(std::move(device));
  }
  return out;
}

// Stores a device name, the exact text "default" as none.
Answer<void> store_device_choice(CommandContext& c, std::optional<std::string> settings::AppSettings::*field,
                                 std::string name) {
  // The member pointer picks the setting, so the output device and the clamshell microphone share
  // this code.
  auto store = state_of<settings::SettingsStore>(c, "settings");
  if (!store) return std::unexpected(store.error());
  const auto written = (*store)->update_settings([&](settings::AppSettings& s) {
    // The comparison is case-sensitive: "default" clears the field, while "Default" is stored as a
    // device name. The microphone row, which uses names_the_default, treats both alike.
    s.*field = name == "default" ? std::nullopt : std::optional<std::string>(name);
  });
  if (!written) return std::unexpected(written.error().message);
  return {};
}

Answer<std::string> stored_device_choice(CommandContext& c, std::optional<std::string> settings::AppSettings::*field) {
  auto store = state_of<settings::SettingsStore>(c, "settings");
  if (!store) return std::unexpected(store.error());
  // The inverse of store_device_choice: an empty field reads back as "default", so the page gets a
  // name it can send again.
  return ((*store)->get_settings().*field).value_or("default");
}

// Whether "custom_{word}.wav" is in the data folder; false when the folder
// is not known or the file cannot be looked at.
bool custom_sound_exists(CommandContext& c, std::string_view word) {
  // Uses try_get rather than state_of because the row answers a plain value and has no place for
  // an error. The null test must come before the data folder is asked for.
  const auto store = c.app.state().try_get<settings::SettingsStore>();
  if (!store || !store->app_data_dir()) return false;
  std::error_code error;
  // The error_code overload reports a failed lookup as false instead of throwing.
  return std::filesystem::exists(*store->app_data_dir() / fmt::format("custom_{}.wav", word), error);
}

// The first sound settings program that starts; none is logged, as the
// page says it.
Answer<void> open_desktop_sound_settings() {
  // Both settings rows go through this wrapper. A failure is written to the log as a warning and
  // also returned as the reply's error text.
  const auto opened = open_sound_settings(sound_settings_programs());
  if (opened) return {};
  log::get("parlavo_app_lib::commands")->warn("sound settings: {}", opened.error().message);
  return std::unexpected(opened.error().message);
}

// Microphone choices go through the recording manager instead of being written to the store here,
// as the other device choices are. The list is passed on in the caller's order.
Answer<void> apply_priority(CommandContext& c, const std::vector<std::string>& devices) {
  auto manager = state_of<recording::AudioRecordingManager>(c, "recording");
  if (!manager) return std::unexpected(manager.error());
  const auto applied = (*manager)->apply_microphone_priority(devices);
  if (!applied) return std::unexpected(applied.error().message);
  return {};
}

}  // namespace

void install_audio_commands(Dispatcher& d) {
  using settings::AppSettings;
  PARLAVO_BIND(d, get_available_microphones, [](CommandContext& c) -> Answer<std::vector<recording::AudioDevice>> {
    auto manager = state_of<recording::AudioRecordingManager>(c, "recording");
    if (!manager) return std::unexpected(manager.error());
    auto devices = (*manager)->available_microphones();
    // A failed enumeration answers an error and not a list holding just the default entry, so the
    // page can tell it from a machine without devices.
    if (!devices) return std::unexpected(fmt::format("Failed to list audio devices: {}", devices.error()));
    return with_default_entry(std::move(*devices));
  });
  PARLAVO_BIND(d, get_available_output_devices, [](CommandContext& c) -> Answer<std::vector<recording::AudioDevice>> {
    auto manager = state_of<recording::AudioRecordingManager>(c, "recording");
    if (!manager) return std::unexpected(manager.error());
    auto devices = (*manager)->available_output_devices();
    if (!devices) return std::unexpected(fmt::format("Failed to list output devices: {}", devices.error()));
    return with_default_entry(std::move(*devices));
  });
  PARLAVO_BIND(d, check_custom_sounds, [](CommandContext& c) {
    return CustomSounds{custom_sound_exists(c, "start"), custom_sound_exists(c, "stop")};
  });
  PARLAVO_BIND(d, get_windows_microphone_permission_status, [](CommandContext&) {
    // The consent source is a temporary that lives until the end of this full expression, long
    // enough for the call that borrows it.
    return recording::get_windows_microphone_permission_status(*recording::make_platform_consent_source());
  });
  PARLAVO_BIND(d, set_selected_microphone, [](CommandContext& c, std::string name) {
    // A single choice is a priority list of one: "Mic A" becomes {"Mic A"}, and "default" in any
    // case becomes an empty list.
    return apply_priority(c, names_the_default(name) ? std::vector<std::string>{} : std::vector<std::string>{name});
  });
  PARLAVO_BIND(d, set_microphone_priority,
               [](CommandContext& c, std::vector<std::string> devices) { return apply_priority(c, devices); });
  // Reads the settings record, although the matching set row goes through the recording manager.
  // Only the one selected name is answered, not the priority list.
  PARLAVO_BIND(d, get_selected_microphone,
               [](CommandContext& c) { return stored_device_choice(c, &AppSettings::selected_microphone); });
  PARLAVO_BIND(d, set_selected_output_device, [](CommandContext& c, std::string name) {
    return store_device_choice(c, &AppSettings::selected_output_device, std::move(name));
  });
  PARLAVO_BIND(d, get_selected_output_device,
               [](CommandContext& c) { return stored_device_choice(c, &AppSettings::selected_output_device); });
  PARLAVO_BIND(d, set_clamshell_microphone, [](CommandContext& c, std::string name) {
    return store_device_choice(c, &AppSettings::clamshell_microphone, std::move(name));
  });
  PARLAVO_BIND(d, get_clamshell_microphone,
               [](CommandContext& c) { return stored_device_choice(c, &AppSettings::clamshell_microphone); });
  PARLAVO_BIND(d, get_microphone_mode, [](CommandContext& c) -> Answer<bool> {
    auto store = state_of<settings::SettingsStore>(c, "settings");
    if (!store) return std::unexpected(store.error());
    // Answers the stored preference without asking the recording manager whether the microphone is
    // open.
    return (*store)->get_settings().always_on_microphone;
  });
  PARLAVO_BIND(d, is_recording, [](CommandContext& c) {
    const auto manager = c.app.state().try_get<recording::AudioRecordingManager>();
    // Without a recording manager this answers false rather than an error, since the row returns a
    // bare bool.
    return manager && manager->is_recording();
  });
  // The macro turns the row name into text, so it does not clash with the open_sound_settings
  // function that the wrapper calls.
  PARLAVO_BIND(d, open_sound_settings, [](CommandContext&) { return open_desktop_sound_settings(); });
  // The microphone's access on Linux is the sound settings' business.
  PARLAVO_BIND(d, open_microphone_privacy_settings, [](CommandContext&) { return open_desktop_sound_settings(); });
}

}  // namespace parlavo::commands
