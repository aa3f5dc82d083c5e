// Shortcut capture: key names, and the capture on both hotkey back ends
// against a scripted bridge.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../src/bindings";
import { i18n } from "../src/lib/language";
import { KeyCaptureDialog } from "../src/main/shortcut-capture/ShortcutCapture";
import { finishCombination, keyName } from "../src/main/shortcut-capture/key-names";
import { settingsStore } from "../src/main/stores/settings";
import { toastStore } from "../src/main/toasts";
import { FakeBridge } from "./fake-bridge";

describe("key names", () => {
  it.each([
    [{ code: "F13" }, "f13"],
    [{ code: "KeyK" }, "k"],
    [{ code: "Digit7" }, "7"],
    [{ code: "Numpad3" }, "numpad 3"],
    [{ code: "ControlRight" }, "ctrl"],
    [{ code: "MetaLeft" }, "super"],
    [{ code: "Escape" }, "esc"],
    [{ code: "PageDown" }, "page down"],
    [{ code: "NumpadAdd" }, "numpad +"],
    [{ code: "Backquote" }, "`"],
    [{ code: "IntlBackslash" }, "intl backslash"],
    [{ code: "AudioVolumeUp" }, "audio volume up"],
    [{ code: "ArrowLeft" }, "left"],
    [{ key: "Meta" }, "win"],
    [{ key: " " }, "space"],
    [{ key: "Dead" }, "dead"],
    [{ key: "RightCtrl" }, "rightctrl"],
    [{ key: "Right Shift" }, "shift"],
    [{ keyCode: 233 }, "unknown-233"],
    [{}, "unknown-0"],
  ])("%j is %s", (event, name) => expect(keyName(event)).toBe(name));

  it("puts modifiers first and keeps the press order in each group", () => {
    expect(finishCombination(["k", "shift", "j", "ctrl"])).toBe("shift+ctrl+k+j");
  });
});

let bridge: FakeBridge;
const combinations: string[] = [];
function settingsWith(implementation: AppSettings["keyboard_implementation"], current = "ctrl+space") {
  settingsStore.setState({
    settings: { keyboard_implementation: implementation, bindings: { transcribe: { id: "transcribe", name: "", description: "", default_binding: "", current_binding: current } } },
    isLoading: false,
    initializeStarted: true,
  });
}

beforeEach(async () => {
  await i18n.changeLanguage("en");
  bridge = new FakeBridge().install();
  combinations.length = 0;
  for (const cmd of ["suspend_binding", "resume_binding", "start_zindle_keys_recording", "stop_zindle_keys_recording"]) bridge.answers[cmd] = () => null;
  bridge.answers.change_binding = (args) => {
    combinations.push(String(args.binding));
    return { success: true, binding: null, error: null };
  };
  toastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const commandsCalled = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));
const keysShown = () => screen.getByTestId("shortcut-keys").textContent;

function openDialog() {
  const onClose = vi.fn();
  render(<KeyCaptureDialog bindingId="transcribe" title="Dictate" current={settingsStore.getState().settings!.bindings!.transcribe!.current_binding} onClose={onClose} />);
  return onClose;
}

describe("capture with the framework's service", () => {
  it("shift, ctrl, K and release store shift+ctrl+k; auto-repeat is ignored", async () => {
    settingsWith("framework");
    openDialog();
    await vi.waitFor(() => expect(commandsCalled()).toContain("suspend_binding"));
    fireEvent.keyDown(window, { code: "ShiftLeft", key: "Shift" });
    fireEvent.keyDown(window, { code: "ControlLeft", key: "Control" });
    fireEvent.keyDown(window, { code: "KeyK", key: "K" });
    fireEvent.keyDown(window, { code: "KeyJ", key: "J", repeat: true });
    fireEvent.keyUp(window, { code: "KeyK", key: "K" });
    fireEvent.keyUp(window, { code: "ControlLeft", key: "Control" });
    fireEvent.keyUp(window, { code: "ShiftLeft", key: "Shift" });
    expect(keysShown()).toBe("ShiftCtrlK");
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await vi.waitFor(() => expect(combinations).toEqual(["shift+ctrl+k"]));
    // Storing registers the new combination: the old one is not resumed.
    expect(commandsCalled()).not.toContain("resume_binding");
  });

  it("Tab first keeps its default; ctrl then Tab records ctrl+tab", async () => {
    settingsWith("framework");
    openDialog();
    // The dialog moves the focus on Tab; the capture takes no key.
    fireEvent.keyDown(window, { code: "Tab", key: "Tab" });
    fireEvent.keyUp(window, { code: "Tab", key: "Tab" });
    expect(keysShown()).toBe("CtrlSpace");
    fireEvent.keyDown(window, { code: "ControlLeft", key: "Control" });
    const held = new KeyboardEvent("keydown", { code: "Tab", key: "Tab", cancelable: true, bubbles: true });
    window.dispatchEvent(held);
    expect(held.defaultPrevented).toBe(true);
    fireEvent.keyUp(window, { code: "Tab", key: "Tab" });
    fireEvent.keyUp(window, { code: "ControlLeft", key: "Control" });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await vi.waitFor(() => expect(combinations).toEqual(["ctrl+tab"]));
  });

  it.each([["nothing pressed", []], ["the same combination", ["ControlLeft", "Space"]]])("applying with %s stores nothing and resumes the binding", async (_, codes) => {
    settingsWith("framework");
    openDialog();
    for (const code of codes) fireEvent.keyDown(window, { code, key: code });
    for (const code of [...codes].reverse()) fireEvent.keyUp(window, { code, key: code });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await vi.waitFor(() => expect(commandsCalled()).toContain("resume_binding"));
    expect(combinations).toEqual([]);
  });

  it("a refused combination shows the error and puts the old one back", async () => {
    settingsWith("framework");
    bridge.answers.change_binding = (args) => {
      combinations.push(String(args.binding));
      return args.binding === "ctrl+space" ? { success: true, binding: null, error: null } : { success: false, binding: null, error: "taken" };
    };
    openDialog();
    fireEvent.keyDown(window, { code: "AltLeft", key: "Alt" });
    fireEvent.keyDown(window, { code: "KeyX", key: "x" });
    fireEvent.keyUp(window, { code: "KeyX", key: "x" });
    fireEvent.keyUp(window, { code: "AltLeft", key: "Alt" });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await vi.waitFor(() => expect(combinations).toEqual(["alt+x", "ctrl+space"]));
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["The shortcut could not be set. Try again."]);
    expect(settingsStore.getState().settings?.bindings?.transcribe?.current_binding).toBe("ctrl+space");
  });
});

describe("capture with the keyboard hook", () => {
  it("shows the core's keys, takes them on release and ignores a lone Escape", async () => {
    settingsWith("zindle_keys");
    const onClose = openDialog();
    await vi.waitFor(() => expect(bridge.subscriptionCount("zindle-keys-event")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "start_zindle_keys_recording")?.args).toEqual({ bindingId: "transcribe" });
    const key = (hotkey_string: string, is_key_down: boolean) =>
      act(() => bridge.deliver("zindle-keys-event", { modifiers: [], key: null, hotkey_string, is_key_down }));
    key("escape", true);
    expect(keysShown()).toBe("CtrlSpace");
    key("ctrl+alt+d", true);
    key("", false);
    expect(keysShown()).toBe("CtrlAltD");
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await vi.waitFor(() => expect(combinations).toEqual(["ctrl+alt+d"]));
    expect(commandsCalled()).toContain("stop_zindle_keys_recording");
    expect(bridge.subscriptionCount("zindle-keys-event")).toBe(0);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it("a capture that cannot start says so and Apply stores nothing", async () => {
    settingsWith("zindle_keys");
    bridge.answers.start_zindle_keys_recording = () => {
      throw "hook unavailable";
    };
    openDialog();
    await vi.waitFor(() => expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["The shortcut could not be set. Try again."]));
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await Promise.resolve();
    expect(combinations).toEqual([]);
  });
});
