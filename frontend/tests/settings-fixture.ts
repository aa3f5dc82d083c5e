// The settings page's tests: a scripted bridge whose setters write into one
// settings record, and the shared stores put back between tests.
import { configure } from "@testing-library/preact";
import { vi } from "vitest";
import type { AppSettings } from "../src/bindings";
import { navigationStore } from "../src/main/stores/navigation";
import { settingsStore } from "../src/main/stores/settings";
import { toastStore } from "../src/main/toasts";
import { FakeBridge } from "./fake-bridge";

// jsdom lays nothing out and has no scrolling of elements.
Element.prototype.scrollIntoView ??= function scrollIntoView() {};

// Waits for what a test checks, with room for a busy machine.
configure({ asyncUtilTimeout: 10_000 });
// A whole settings page drawn in jsdom takes seconds while the machine builds.
vi.setConfig({ testTimeout: 30_000 });
export const until = <T>(check: () => T) => vi.waitFor(check, { timeout: 10_000, interval: 10 });

export const binding = (id: string, keys: string) => ({ id, name: id, description: "", default_binding: keys, current_binding: keys });

export const baseSettings: AppSettings = {
  bindings: {
    transcribe: binding("transcribe", "ctrl+space"),
    transcribe_with_post_process: binding("transcribe_with_post_process", "ctrl+alt+space"),
    cancel: binding("cancel", "escape"),
    replay_last: binding("replay_last", "ctrl+alt+v"),
    command_mode: binding("command_mode", "ctrl+alt+c"),
    undo_command: binding("undo_command", "ctrl+alt+z"),
  },
  post_process_enabled: true,
  audio_feedback: false,
  audio_feedback_volume: 0.5,
  debug_mode: false,
  microphone_priority: [],
};

// Setter commands: the argument written under the key the command names.
const setters: Record<string, [keyof AppSettings, string]> = {
  change_audio_feedback_volume_setting: ["audio_feedback_volume", "volume"],
  change_audio_feedback_setting: ["audio_feedback", "enabled"],
  change_debug_mode_setting: ["debug_mode", "enabled"],
  change_transcribe_accelerator_setting: ["transcribe_accelerator", "accelerator"],
  change_transcribe_gpu_device: ["transcribe_gpu_device", "device"],
  change_post_process_timeout_setting: ["post_process_timeout_secs", "timeout"],
  update_correction_learning_excluded_apps: ["correction_learning_excluded_apps", "apps"],
  change_selected_language_setting: ["selected_language", "language"],
  set_microphone_priority: ["microphone_priority", "devices"],
  change_app_language_setting: ["app_language", "language"],
  change_paste_method_setting: ["paste_method", "method"],
  update_crash_reports: ["crash_reports", "mode"],
  change_whats_new_last_seen_version_setting: ["whats_new_last_seen_version", "version"],
};

export function settingsBridge(initial: Partial<AppSettings> = {}) {
  const bridge = new FakeBridge().install();
  let record: AppSettings = { ...baseSettings, ...initial };
  bridge.answers.get_app_settings = () => record;
  bridge.answers.get_default_settings = () => baseSettings;
  for (const [cmd, [key, arg]] of Object.entries(setters)) {
    bridge.answers[cmd] = (args) => {
      const value = args[arg] ?? Object.values(args)[0];
      record = { ...record, [key]: value };
      return null;
    };
  }
  settingsStore.setState({ settings: record, defaultSettings: baseSettings, isLoading: false, initializeStarted: true, isUpdating: {} });
  navigationStore.setState({ activeView: "settings", settingsCategory: "diktat", micDoctorRequest: 0, accountRequest: 0 });
  toastStore.setState({ toasts: [] });
  return { bridge, stored: () => record, set: (changes: Partial<AppSettings>) => (record = { ...record, ...changes }) };
}

export const callsOf = (bridge: FakeBridge, cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
