// Binds the settings, binding and hotkey-backend bodies to their rows. Each
// body finds what it needs in the managed state: a missing settings store,
// shortcut manager or account gate is the framework's state error; the
// window, overlay and tray effects, the log limits and the recognition
// manager's reload flag are simply skipped when they are not there.

#include <memory>

#include "commands/answer.hpp"
#include "commands/binding.hpp"
#include "commands/bindings_commands.hpp"
#include "commands/hotkey_backend_commands.hpp"
#include "commands/install.hpp"
#include "commands/settings_commands.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "settings/enum_json.hpp"

namespace parlavo::settings {

// Enumeration arguments decode from their spellings.
template <class E>
void read_enum_argument(const nlohmann::json& value, E& out) {
  // A from_json hook returns void, so a spelling that read_enum refuses can only leave as an
  // exception carrying its message. The target is assigned after the check, so a failed read
  // leaves it as it was.
  auto read = read_enum<E>(value);
  if (!read) throw std::invalid_argument(read.error().message);
  out = *read;
}
// These overloads sit in the enumerations' own namespace because nlohmann finds from_json by
// argument-dependent lookup. Without them its built-in enum conversion would apply, which expects
// a number and casts it without checking that it names an enumerator. An enumeration newly taken
// as an argument below needs its own overload here.
static void from_json(const nlohmann::json& value, RecognitionMode& out) { read_enum_argument(value, out); }
static void from_json(const nlohmann::json& value, TranscribeAcceleratorSetting& out) {
  read_enum_argument(value, out);
}
static void from_json(const nlohmann::json& value, LogLevel& out) { read_enum_argument(value, out); }

}  // namespace parlavo::settings

// Pairs the types used in the bound signatures below with the text of their names.
// RecognitionMode, TranscribeAcceleratorSetting and LogLevel arrive as arguments, the other four
// go out as answers. The lines stand at global scope, hence the fully qualified names, and before
// the binds that use the types.
PARLAVO_IPC_TYPE_NAME(parlavo::settings::AppSettings, "AppSettings");
PARLAVO_IPC_TYPE_NAME(parlavo::settings::RecognitionMode, "RecognitionMode");
PARLAVO_IPC_TYPE_NAME(parlavo::settings::TranscribeAcceleratorSetting, "TranscribeAcceleratorSetting");
PARLAVO_IPC_TYPE_NAME(parlavo::settings::LogLevel, "LogLevel");
PARLAVO_IPC_TYPE_NAME(parlavo::shortcuts::BindingResponse, "BindingResponse");
PARLAVO_IPC_TYPE_NAME(parlavo::commands::ImplementationChangeResult, "ImplementationChangeResult");
PARLAVO_IPC_TYPE_NAME(parlavo::shortcuts::ShortcutStatus, "ShortcutStatus");

namespace parlavo::commands {

namespace {

using NullAnswer = Answer<Null>;

// Turns a setter's status into a command answer: success becomes Null, and of an error only its
// message text goes on, so nothing else the error holds reaches the caller.
NullAnswer answer_of(const Status& status) {
  if (!status) return std::unexpected(status.error().message);
  return Null{};
}

// The same for a result that carries a value. It is taken by value so that the payload can be
// moved into the answer instead of copied.
template <class T>
Answer<T> answer_of(Result<T> result) {
  if (!result) return std::unexpected(result.error().message);
  return std::move(*result);
}

// What is left to do when no effects are managed: nothing.
class NoEffects final : public SettingsEffects {
 public:
  void apply_window_theme(settings::Theme) override {}
  void update_overlay_position() override {}
  void update_tray_menu(std::string_view) override {}
  void set_tray_visibility(bool) override {}
};

// The managed objects a body needs, each looked up by type; the first one
// missing is the state error.
template <class... T>
struct Needs {
  std::tuple<std::shared_ptr<T>...> held;
  std::optional<std::string> missing;
};

template <class T>
std::shared_ptr<T> take(CommandContext& c, std::string_view param, std::string_view command,
                        std::optional<std::string>& missing) {
  // An earlier failure ends the chain: later calls sharing the same `missing` look nothing up and
  // leave its text alone. If both the settings store and the gate are absent, the answer therefore
  // names the failure of the settings lookup, which came first.
  if (missing) return nullptr;
  auto found = fw::state_arg<T>(c.app.state(), param, command);
  if (!found) {
    missing = found.error().message;
    return nullptr;
  }
  // The caller receives a shared_ptr, so the managed object stays alive for as long as the body
  // that asked for it is running.
  return *found;
}

// Runs `body` with the settings store, or answers the state error.
template <class F>
auto with_store(CommandContext& c, std::string_view command, F&& body)
    -> decltype(body(std::declval<SettingsStore&>())) {
  // The return type is whatever `body` returns, and the state error is returned through that same
  // type. A body must therefore answer an expected with a string error, either through answer_of
  // or by spelling out its return type. The store is held only until the body returns, so the body
  // must not keep the reference.
  std::optional<std::string> missing;
  auto store = take<SettingsStore>(c, "settings", command, missing);
  if (!store) return std::unexpected(*missing);
  return body(*store);
}

// Runs `body` with the store, the shortcut manager and the gate.
template <class F>
auto with_shortcuts(CommandContext& c, std::string_view command, F&& body)
    -> decltype(body(std::declval<SettingsStore&>(), std::declval<shortcuts::ShortcutManager&>(), std::declval<shortcuts::HotkeyGate&>())) {
  // The three lookups share one `missing`, so a single check after them is enough, and no pointer
  // is dereferenced before it. The body runs with all three objects or not at all, which means
  // nothing has been stored or registered when the state error is answered.
  std::optional<std::string> missing;
  auto store = take<SettingsStore>(c, "settings", command, missing);
  auto shortcuts = take<shortcuts::ShortcutManager>(c, "shortcuts", command, missing);
  auto gate = take<shortcuts::HotkeyGate>(c, "gate", command, missing);
  if (missing) return std::unexpected(*missing);
  return body(*store, *shortcuts, *gate);
}

// Gives the setters an effects reference in every case, so they need no null test of their own.
// The fallback is one static object shared by all calls, which works because NoEffects has no
// data. The returned reference owns nothing: the local shared_ptr ends here, and the object lives
// on through the managed state.
SettingsEffects& effects_of(CommandContext& c) {
  static NoEffects none;
  auto effects = c.app.state().try_get<SettingsEffects>();
  return effects ? *effects : none;
}

// The manager is looked up now, not when the returned function runs, and the closure holds a
// shared_ptr that keeps it alive until then. Without a manager the function can still be called
// and does nothing, so the setters can take it without asking.
std::function<void()> reload_of(CommandContext& c) {
  return [manager = c.app.state().try_get<transcription::TranscriptionManager>()] {
    if (manager) manager->request_reload();
  };
}

}  // namespace

// One store, one boolean.
#define PARLAVO_BIND_STORE_SWITCH(d, name)                                                    \
  PARLAVO_BIND(d, name, [](CommandContext& c, bool value) -> NullAnswer {                     \
    return with_store(c, #name, [&](SettingsStore& s) { return answer_of(name(s, value)); }); \
  })

// The bound bodies capture nothing and look up their objects through the context on each call, so
// an object may be managed after this function has run. The inner lambdas capture by reference,
// which holds because with_store and with_shortcuts run them before the outer body returns. A
// bound name doubles as the name of the C++ function it calls.
void install_settings_commands(Dispatcher& d) {
  PARLAVO_BIND(d, get_app_settings, [](CommandContext& c) -> Answer<AppSettings> {
    // The return type is spelled out because get_app_settings returns a plain AppSettings. With a
    // deduced type with_store would have to return that too and could not answer the state error.
    return with_store(c, "get_app_settings", [&](SettingsStore& s) -> Answer<AppSettings> {
      const auto logging = c.app.state().try_get<RunLogging>();
      // Without a RunLogging object the flag is false and the stored record is answered as it is.
      return get_app_settings(s, logging && logging->debug_flag());
    });
  });
  // Needs nothing from the managed state, so it answers even when no settings store is there.
  PARLAVO_BIND(d, get_default_settings, [](CommandContext&) -> Answer<AppSettings> { return get_default_settings(); });

  // The macro uses its one name twice: as text for the command name in the state error, and as the
  // function to call. A switch fits here only if its setter takes just the store and a boolean;
  // one that also needs events, effects or logging is bound by hand below.
  PARLAVO_BIND_STORE_SWITCH(d, change_ptt_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_audio_feedback_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_translate_to_english_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_auto_submit_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_context_awareness_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_correction_learning_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_experimental_enabled_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_correction_learning_hint_dismissed_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_mute_while_recording_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_hands_free_double_tap_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_enter_after_dictation_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_vad_enabled_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_streaming_enabled_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_raw_capture_setting);
  PARLAVO_BIND_STORE_SWITCH(d, change_whisper_audio_ctx_setting);

  // The event hub comes straight from the app and not through a state lookup, so the store is the
  // only object whose absence can fail this command.
  PARLAVO_BIND(d, change_start_hidden_setting, [](CommandContext& c, bool value) -> NullAnswer {
    return with_store(c, "change_start_hidden_setting", [&](SettingsStore& s) {
      return answer_of(change_start_hidden_setting(s, c.app.events(), value));
    });
  });
  PARLAVO_BIND(d, change_autostart_setting, [](CommandContext& c, bool value) -> NullAnswer {
    // Both objects are looked up before the setter is called, so a missing autostart service
    // answers an error while the stored setting is still unchanged.
    std::optional<std::string> missing;
    auto store = take<SettingsStore>(c, "settings", "change_autostart_setting", missing);
    auto autostart = take<fw::Autostart>(c, "autostart", "change_autostart_setting", missing);
    if (missing) return std::unexpected(*missing);
    return answer_of(change_autostart_setting(*store, c.app.events(), *autostart, value));
  });
  PARLAVO_BIND(d, get_autostart_enabled, [](CommandContext& c) -> Answer<bool> {
    // Asks the start entry itself, so no settings store is required. The double dereference below
    // goes first through the lookup's result and then through the shared_ptr inside it.
    auto autostart = fw::state_arg<fw::Autostart>(c.app.state(), "autostart", "get_autostart_enabled");
    if (!autostart) return std::unexpected(autostart.error().message);
    return answer_of(get_autostart_enabled(**autostart));
  });
  PARLAVO_BIND(d, change_debug_mode_setting, [](CommandContext& c, bool value) -> NullAnswer {
    return with_store(c, "change_debug_mode_setting", [&](SettingsStore& s) {
      // An absent RunLogging is no error: get() then gives null and the setting is stored all the
      // same. The local shared_ptr keeps the object alive during the setter, which sees only a raw
      // pointer.
      auto logging = c.app.state().try_get<RunLogging>();
      return answer_of(change_debug_mode_setting(s, c.app.events(), logging.get(), value));
    });
  });
  PARLAVO_BIND(d, change_update_checks_setting, [](CommandContext& c, bool value) -> NullAnswer {
    return with_store(c, "change_update_checks_setting", [&](SettingsStore& s) {
      return answer_of(change_update_checks_setting(s, c.app.events(), value));
    });
  });
  PARLAVO_BIND(d, change_show_whats_new_on_update_setting, [](CommandContext& c, bool value) -> NullAnswer {
    return with_store(c, "change_show_whats_new_on_update_setting", [&](SettingsStore& s) {
      return answer_of(change_show_whats_new_on_update_setting(s, c.app.events(), value));
    });
  });
  PARLAVO_BIND(d, change_post_process_enabled_setting, [](CommandContext& c, bool value) -> NullAnswer {
    // The setter may register or unregister hotkeys, so the shortcut manager and the gate are
    // required even for switching the refinement off.
    return with_shortcuts(c, "change_post_process_enabled_setting",
                          [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate& g) {
                            return answer_of(change_post_process_enabled_setting(s, sh, g, value));
                          });
  });

  // Neither this body nor its setter limits the number. The same holds for the threshold, buffer,
  // delay and timeout commands that follow, so code reading these settings cannot assume a range.
  PARLAVO_BIND(d, change_audio_feedback_volume_setting, [](CommandContext& c, float value) -> NullAnswer {
    return with_store(c, "change_audio_feedback_volume_setting",
                      [&](SettingsStore& s) { return answer_of(change_audio_feedback_volume_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_word_correction_threshold_setting, [](CommandContext& c, double value) -> NullAnswer {
    return with_store(c, "change_word_correction_threshold_setting",
                      [&](SettingsStore& s) { return answer_of(change_word_correction_threshold_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_extra_recording_buffer_setting, [](CommandContext& c, std::uint64_t value) -> NullAnswer {
    return with_store(c, "change_extra_recording_buffer_setting",
                      [&](SettingsStore& s) { return answer_of(change_extra_recording_buffer_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_paste_delay_ms_setting, [](CommandContext& c, std::uint64_t value) -> NullAnswer {
    return with_store(c, "change_paste_delay_ms_setting",
                      [&](SettingsStore& s) { return answer_of(change_paste_delay_ms_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_paste_delay_after_ms_setting, [](CommandContext& c, std::uint64_t value) -> NullAnswer {
    return with_store(c, "change_paste_delay_after_ms_setting",
                      [&](SettingsStore& s) { return answer_of(change_paste_delay_after_ms_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_post_process_timeout_setting, [](CommandContext& c, std::uint64_t value) -> NullAnswer {
    return with_store(c, "change_post_process_timeout_setting",
                      [&](SettingsStore& s) { return answer_of(change_post_process_timeout_setting(s, value)); });
  });

  PARLAVO_BIND(d, change_sound_theme_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_sound_theme_setting",
                      [&](SettingsStore& s) { return answer_of(change_sound_theme_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_theme_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    // With no managed effects the setter works on the NoEffects object, so the theme is still
    // stored and only the window is left alone.
    return with_store(c, "change_theme_setting",
                      [&](SettingsStore& s) { return answer_of(change_theme_setting(s, effects_of(c), value)); });
  });
  PARLAVO_BIND(d, change_overlay_position_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_overlay_position_setting", [&](SettingsStore& s) {
      return answer_of(change_overlay_position_setting(s, effects_of(c), value));
    });
  });
  PARLAVO_BIND(d, change_overlay_style_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_overlay_style_setting", [&](SettingsStore& s) {
      auto overlay = c.app.state().try_get<OverlayFlag>();
      // Stands in when no OverlayFlag is managed: the setter always gets a flag to write, and a
      // value written here ends with the call. Both sides of the conditional are lvalues of one
      // type, so the managed flag is passed by reference and not copied, which its atomic member
      // would forbid.
      OverlayFlag unused;
      return answer_of(change_overlay_style_setting(s, effects_of(c), overlay ? *overlay : unused, value));
    });
  });
  PARLAVO_BIND(d, change_paste_method_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_paste_method_setting",
                      [&](SettingsStore& s) { return answer_of(change_paste_method_setting(s, value)); });
  });
  // Returns a plain list, since no managed object is needed and there is no state error to answer.
  PARLAVO_BIND(d, get_available_typing_tools, [](CommandContext&) { return get_available_typing_tools(); });
  PARLAVO_BIND(d, change_typing_tool_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_typing_tool_setting",
                      [&](SettingsStore& s) { return answer_of(change_typing_tool_setting(s, value)); });
  });
  // The argument is optional so that null can be passed on as an empty optional, which the setter
  // treats like an empty string: it clears the path.
  PARLAVO_BIND(
      d, change_external_script_path_setting, [](CommandContext& c, std::optional<std::string> value) -> NullAnswer {
        return with_store(c, "change_external_script_path_setting",
                          [&](SettingsStore& s) { return answer_of(change_external_script_path_setting(s, value)); });
      });
  PARLAVO_BIND(d, change_clipboard_handling_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_clipboard_handling_setting",
                      [&](SettingsStore& s) { return answer_of(change_clipboard_handling_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_auto_submit_key_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_auto_submit_key_setting",
                      [&](SettingsStore& s) { return answer_of(change_auto_submit_key_setting(s, value)); });
  });
  // Takes the enumeration, not a string, so an unknown spelling throws in from_json and never
  // reaches the setter. The string choices, such as the paste method above, do reach their
  // setters, which store a fallback instead.
  PARLAVO_BIND(
      d, change_recognition_mode_setting, [](CommandContext& c, settings::RecognitionMode value) -> NullAnswer {
        return with_store(c, "change_recognition_mode_setting",
                          [&](SettingsStore& s) { return answer_of(change_recognition_mode_setting(s, value)); });
      });
  PARLAVO_BIND(d, change_selected_language_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_selected_language_setting",
                      [&](SettingsStore& s) { return answer_of(change_selected_language_setting(s, value)); });
  });
  PARLAVO_BIND(d, change_app_language_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_app_language_setting", [&](SettingsStore& s) {
      return answer_of(change_app_language_setting(s, effects_of(c), value));
    });
  });
  PARLAVO_BIND(d, change_whats_new_last_seen_version_setting, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_store(c, "change_whats_new_last_seen_version_setting", [&](SettingsStore& s) {
      return answer_of(change_whats_new_last_seen_version_setting(s, c.app.events(), value));
    });
  });

  PARLAVO_BIND(d, set_post_process_baseline, [](CommandContext& c, std::string value) -> NullAnswer {
    return with_shortcuts(c, "set_post_process_baseline", [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate& g) {
      return answer_of(set_post_process_baseline(s, sh, g, value));
    });
  });
  // A missing store is answered with an empty optional here, not with the state error that the
  // setter above gives.
  PARLAVO_BIND(d, get_post_process_baseline, [](CommandContext& c) -> std::optional<std::string> {
    auto store = c.app.state().try_get<SettingsStore>();
    return store ? std::optional(get_post_process_baseline(*store)) : std::nullopt;
  });
  PARLAVO_BIND(d, set_voice_style_enabled, [](CommandContext& c, std::string style, bool enabled) -> NullAnswer {
    return with_store(c, "set_voice_style_enabled",
                      [&](SettingsStore& s) { return answer_of(set_voice_style_enabled(s, style, enabled)); });
  });
  PARLAVO_BIND(d, set_voice_style_variant, [](CommandContext& c, std::string style, std::string variant) -> NullAnswer {
    return with_store(c, "set_voice_style_variant",
                      [&](SettingsStore& s) { return answer_of(set_voice_style_variant(s, style, variant)); });
  });
  PARLAVO_BIND(d, update_correction_learning_excluded_apps,
               [](CommandContext& c, std::vector<std::string> apps) -> NullAnswer {
                 return with_store(c, "update_correction_learning_excluded_apps", [&](SettingsStore& s) {
                   return answer_of(update_correction_learning_excluded_apps(s, apps));
                 });
               });

  PARLAVO_BIND(d, change_show_tray_icon_setting, [](CommandContext& c, bool value) -> NullAnswer {
    // The body ends in Null{}, from which a deduced return type would be Null and leave with_store
    // no way to answer an error. That is why this body and the two accelerator commands below name
    // NullAnswer.
    return with_store(c, "change_show_tray_icon_setting", [&](SettingsStore& s) -> NullAnswer {
      change_show_tray_icon_setting(s, effects_of(c), value);
      return Null{};
    });
  });
  PARLAVO_BIND(d, change_transcribe_accelerator_setting,
               [](CommandContext& c, settings::TranscribeAcceleratorSetting value) -> NullAnswer {
                 return with_store(c, "change_transcribe_accelerator_setting", [&](SettingsStore& s) -> NullAnswer {
                   // The setter gets the reload request as a function, so it needs to know nothing
                   // of the transcription manager. With no manager present the choice is still
                   // stored.
                   change_transcribe_accelerator_setting(s, reload_of(c), value);
                   return Null{};
                 });
               });
  PARLAVO_BIND(d, change_transcribe_gpu_device, [](CommandContext& c, std::int32_t value) -> NullAnswer {
    return with_store(c, "change_transcribe_gpu_device", [&](SettingsStore& s) -> NullAnswer {
      change_transcribe_gpu_device(s, reload_of(c), value);
      return Null{};
    });
  });
  PARLAVO_BIND(d, set_log_level, [](CommandContext& c, settings::LogLevel level) -> NullAnswer {
    return with_store(c, "set_log_level", [&](SettingsStore& s) {
      // As with debug mode, the running log is optional: null reaches the setter, which still
      // stores the level.
      auto logging = c.app.state().try_get<RunLogging>();
      return answer_of(set_log_level(s, logging.get(), level));
    });
  });

  // Bindings, the backend switch and key capture.
  PARLAVO_BIND(d, change_binding,
               [](CommandContext& c, std::string id, std::string binding) -> Answer<shortcuts::BindingResponse> {
                 // The change itself takes no store argument, yet with_shortcuts still requires
                 // one, so a missing settings store fails this command too.
                 return with_shortcuts(c, "change_binding", [&](SettingsStore&, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate& g) {
                   return answer_of(change_binding(sh, g, id, binding));
                 });
               });
  PARLAVO_BIND(d, reset_binding, [](CommandContext& c, std::string id) -> Answer<shortcuts::BindingResponse> {
    return with_shortcuts(c, "reset_binding", [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate& g) {
      return answer_of(reset_binding(s, sh, g, id));
    });
  });
  PARLAVO_BIND(d, suspend_binding, [](CommandContext& c, std::string id) -> NullAnswer {
    // Suspending is not given the gate, while resuming below is. A missing gate is nevertheless an
    // error for both, because with_shortcuts looks it up first.
    return with_shortcuts(c, "suspend_binding", [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate&) {
      return answer_of(suspend_binding(s, sh, id));
    });
  });
  PARLAVO_BIND(d, resume_binding, [](CommandContext& c, std::string id) -> NullAnswer {
    return with_shortcuts(c, "resume_binding", [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate& g) {
      return answer_of(resume_binding(s, sh, g, id));
    });
  });
  PARLAVO_BIND(
      d, change_keyboard_implementation_setting,
      [](CommandContext& c, std::string implementation) -> Answer<ImplementationChangeResult> {
        return with_shortcuts(
            c, "change_keyboard_implementation_setting", [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate& g) {
              return answer_of(change_keyboard_implementation_setting(s, sh, g, c.app.events(), implementation));
            });
      });
  PARLAVO_BIND(d, get_keyboard_implementation, [](CommandContext& c) -> std::string {
    auto store = c.app.state().try_get<SettingsStore>();
    // Without a store the answer is the spelling of the value a freshly made AppSettings holds, so
    // this command has no error case for a missing store.
    return store ? get_keyboard_implementation(*store) : settings::to_text(AppSettings{}.keyboard_implementation);
  });
  PARLAVO_BIND(d, get_shortcut_status, [](CommandContext& c) -> Answer<shortcuts::ShortcutStatus> {
    return with_shortcuts(c, "get_shortcut_status", [](SettingsStore&, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate&) {
      // The status is wrapped in an Answer explicitly so that the body's return type can also
      // carry the state error from with_shortcuts.
      return Answer<shortcuts::ShortcutStatus>(sh.shortcut_status());
    });
  });
  PARLAVO_BIND(d, start_zindle_keys_recording, [](CommandContext& c, std::string binding_id) -> NullAnswer {
    // Starting a capture takes the event hub and a binding id, while stopping it below takes
    // neither. Both need the store and the shortcut manager.
    return with_shortcuts(c, "start_zindle_keys_recording", [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate&) {
      return answer_of(start_zindle_keys_recording(s, sh, c.app.events(), binding_id));
    });
  });
  PARLAVO_BIND(d, stop_zindle_keys_recording, [](CommandContext& c) -> NullAnswer {
    return with_shortcuts(c, "stop_zindle_keys_recording", [&](SettingsStore& s, shortcuts::ShortcutManager& sh, shortcuts::HotkeyGate&) {
      return answer_of(stop_zindle_keys_recording(s, sh));
    });
  });
}

#undef PARLAVO_BIND_STORE_SWITCH

}  // namespace parlavo::commands
