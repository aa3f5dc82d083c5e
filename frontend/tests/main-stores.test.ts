import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createNavigationStore } from "../src/main/stores/navigation";
import { createSettingsStore, SYSTEM_DEFAULT_DEVICE } from "../src/main/stores/settings";
import { FakeBridge } from "./fake-bridge";

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

// Answers the calls of one command in turn from the queue the test fills.
function queued(bridge: FakeBridge, cmd: string) {
  const queue: { promise: Promise<unknown> }[] = [];
  bridge.answers[cmd] = () => {
    const next = queue.shift();
    if (!next) throw `no answer queued for ${cmd}`;
    return next.promise;
  };
  return (answer = deferred()) => (queue.push(answer), answer);
}

let bridge: FakeBridge;
let store: ReturnType<typeof createSettingsStore>;
const logged = { error: vi.fn(), warn: vi.fn() };

beforeEach(async () => {
  localStorage.clear();
  window.matchMedia = (() => ({ matches: false, addEventListener() {} })) as never;
  bridge = new FakeBridge().install();
  bridge.answers["plugin:window|set_theme"] = () => null;
  bridge.answers.get_app_settings = () => ({ theme: "light", debug_mode: false, selected_microphone: null });
  logged.error = vi.spyOn(console, "error").mockImplementation(() => {});
  logged.warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  store = createSettingsStore();
  await store.getState().refreshSettings();
});

afterEach(() => vi.restoreAllMocks());

const theme = () => store.getState().settings?.theme;

describe("a failed setting write", () => {
  // The core's setters answer an error as a value; a fault of the bridge
  // rejects. Both leave the old value on screen and reach the caller.
  it.each<[string, () => unknown]>([
    ["an error answer", () => Promise.reject("settings file not writable")],
    ["a rejection", () => Promise.reject(new Error("the command bridge closed"))],
  ])("%s restores the value and the applied theme, logs and rejects", async (_, answer) => {
    bridge.answers.change_theme_setting = answer;
    document.documentElement.dataset.theme = "dark"; // what the theme menu applied
    const write = store.getState().updateSetting("theme", "dark");
    expect(theme()).toBe("dark");
    expect(store.getState().isUpdatingKey("theme")).toBe(true);
    await expect(write).rejects.toBeDefined();
    expect(theme()).toBe("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(store.getState().isUpdatingKey("theme")).toBe(false);
    expect(logged.error).toHaveBeenCalledWith("Failed to update setting theme:", expect.anything());
  });

  it("does not undo a newer write of the same key", async () => {
    const answer = queued(bridge, "change_debug_mode_setting");
    const first = answer();
    const second = answer();
    const older = store.getState().updateSetting("debug_mode", true);
    const newer = store.getState().updateSetting("debug_mode", false);
    first.reject("busy");
    await expect(older).rejects.toBe("busy");
    expect(store.getState().settings?.debug_mode).toBe(false);
    second.resolve(null);
    await newer;
    expect(store.getState().settings?.debug_mode).toBe(false);
  });
});

describe("a refresh that crosses writes of a key", () => {
  it("keeps the newer value while the second of two quick writes runs", async () => {
    const write = queued(bridge, "change_theme_setting");
    const read = queued(bridge, "get_app_settings");
    const first = write();
    const second = write();
    const stale = read();
    const w1 = store.getState().updateSetting("theme", "dark");
    const w2 = store.getState().updateSetting("theme", "system");
    const refresh = store.getState().refreshSettings(); // settings-changed of the first write
    first.resolve(null);
    await w1;
    stale.resolve({ theme: "dark" });
    await refresh;
    expect(theme()).toBe("system");
    expect(store.getState().isUpdatingKey("theme")).toBe(true);
    second.resolve(null);
    await w2;
    expect(store.getState().isUpdatingKey("theme")).toBe(false);
  });

  it("keeps a value written after the read left, even when the write ended first", async () => {
    const read = queued(bridge, "get_app_settings");
    bridge.answers.change_theme_setting = () => null;
    const stale = read();
    const refresh = store.getState().refreshSettings();
    await store.getState().updateSetting("theme", "dark");
    stale.resolve({ theme: "light" });
    await refresh;
    expect(theme()).toBe("dark");
    read().resolve({ theme: "light" });
    await store.getState().refreshSettings();
    expect(theme()).toBe("light");
  });
});

describe("setting writes", () => {
  it("read fills the device fields the core left empty", () => {
    expect(store.getState().settings).toMatchObject({
      always_on_microphone: false, selected_microphone: "Default", microphone_priority: [],
      clamshell_microphone: "Default", selected_output_device: "Default",
    });
  });

  it.each<[string, unknown, string]>([
    ["selected_microphone", "Default", "default"],
    ["selected_output_device", null, "default"],
    ["selected_microphone", "USB Mic", "USB Mic"],
  ])("%s %j is sent as %j", async (key, value, sent) => {
    const cmd = key === "selected_microphone" ? "set_selected_microphone" : "set_selected_output_device";
    bridge.answers[cmd] = () => null;
    await store.getState().updateSetting(key as "selected_microphone", value as string);
    expect(bridge.calls.find((c) => c.cmd === cmd)?.args).toEqual({ deviceName: sent });
  });

  it.each<[string, boolean]>([["bindings", false], ["selected_model", false], ["onboarding_completed", true]])(
    "%s without a setter changes only the page (warning: %s)", async (key, warns) => {
      const calls = bridge.calls.length;
      await store.getState().updateSetting(key as "selected_model", "x");
      expect(store.getState().getSetting(key as "selected_model")).toBe("x");
      expect(bridge.calls.length).toBe(calls);
      expect(logged.warn.mock.calls.some((c) => c[0] === `No handler for setting: ${key}`)).toBe(warns);
    });

  it("a device list keeps the system default entry and drops the core's own", async () => {
    const mic = { index: "3", name: "USB Mic", is_default: false };
    bridge.answers.get_available_microphones = () => [{ index: "0", name: "default", is_default: true }, mic];
    await store.getState().refreshAudioDevices();
    expect(store.getState().audioDevices).toEqual([SYSTEM_DEFAULT_DEVICE, mic]);
    bridge.answers.get_available_microphones = () => Promise.reject(new Error("gone"));
    await store.getState().refreshAudioDevices();
    expect(store.getState().audioDevices).toEqual([SYSTEM_DEFAULT_DEVICE]);
  });

  it("a refused binding puts the previous shortcut back and rejects", async () => {
    const binding = { id: "transcribe", name: "", description: "", default_binding: "ctrl+space", current_binding: "ctrl+space" };
    bridge.answers.get_app_settings = () => ({ bindings: { transcribe: binding } });
    await store.getState().refreshSettings();
    bridge.answers.change_binding = () => ({ success: false, binding: null, error: "taken" });
    await expect(store.getState().updateBinding("transcribe", "ctrl+k")).rejects.toBe("taken");
    expect(store.getState().settings?.bindings?.transcribe?.current_binding).toBe("ctrl+space");
    expect(store.getState().isUpdatingKey("binding_transcribe")).toBe(false);
  });
});

describe("navigation requests", () => {
  type Nav = ReturnType<ReturnType<typeof createNavigationStore>["getState"]>;
  it.each<[string, (n: Nav) => void, Partial<Nav>]>([
    ["support resets its screen", (n) => { n.setSupportScreen("feedback"); n.setActiveView("support"); }, { activeView: "support", supportScreen: "choice" }],
    ["a settings category", (n) => n.showSettingsCategory("erweitert"), { activeView: "settings", settingsCategory: "erweitert" }],
    ["the category alone", (n) => n.setSettingsCategory("app"), { activeView: "home", settingsCategory: "app" }],
    ["the microphone check, twice", (n) => { n.requestMicDoctor(); n.requestMicDoctor(); }, { activeView: "settings", settingsCategory: "diktat", micDoctorRequest: 2 }],
    ["the account section", (n) => n.requestAccount(), { activeView: "settings", settingsCategory: "konto", accountRequest: 1 }],
    ["feedback", (n) => n.openSupportWith("feedback"), { activeView: "support", supportScreen: "feedback", supportDraft: { kind: "feedback", dictation: null } }],
  ])("%s", (_, act, expected) => {
    const nav = createNavigationStore();
    act(nav.getState());
    expect(nav.getState()).toMatchObject(expected);
  });

  it("a problem report's draft is handed over once", () => {
    const nav = createNavigationStore();
    const dictation = { id: 7 } as never;
    nav.getState().openSupportWith("support", dictation);
    expect(nav.getState()).toMatchObject({ activeView: "support", supportScreen: "problem" });
    expect(nav.getState().takeSupportDraft()).toEqual({ kind: "support", dictation });
    expect(nav.getState().takeSupportDraft()).toBeNull();
  });
});
