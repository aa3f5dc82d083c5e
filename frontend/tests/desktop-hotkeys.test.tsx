// What the desktop made of the hotkeys in the Dictation settings and the
// guide's dictation step: the trigger it bound instead, a refusal, and how
// the hotkey works where no program can take keys.
import { cleanup, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShortcutStatus } from "../src/bindings";
import { i18n } from "../src/lib/runtime";
import { DictationStep } from "../src/main/pages/guide/DictationStep";
import { SettingsPage } from "../src/main/pages/settings/SettingsPage";
import { shortcutStatusStore, swayConfigLines, swayKeys } from "../src/main/shortcut-capture";
import { settingsBridge, until } from "./settings-fixture";

beforeEach(async () => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  shortcutStatusStore.setState({ status: null, settled: false });
  await i18n.changeLanguage("en");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(status: ShortcutStatus) {
  const fixture = settingsBridge({ post_process_enabled: false });
  const answers = fixture.bridge.answers;
  answers.get_shortcut_status = () => status;
  answers.get_active_microphone = () => ({ device: "USB Mic", position: 0, recording_elsewhere: null });
  answers.get_microphone_input_level = () => ({ device: "USB Mic", percent: 95, low_threshold_percent: 30 });
  render(<SettingsPage />);
  return fixture;
}
const row = (id: string) => document.querySelector<HTMLElement>(`[data-row="${id}"]`);

describe("sway's configuration lines", () => {
  it.each([
    ["ctrl+space", "Ctrl+space"],
    ["shift+alt+v", "Shift+Mod1+v"],
    ["ctrl+super", "Ctrl+Super_L"],
    ["super+f5", "Mod4+F5"],
    ["ctrl+shift+enter", "Ctrl+Shift+Return"],
  ])("%s is %s", (binding, keys) => expect(swayKeys(binding)).toBe(keys));

  it("start on the press, stop on the release, and cancel with Escape in the mode the press enters", () => {
    expect(swayConfigLines("ctrl+space")).toEqual([
      "# Parlavo: hold Ctrl+space to dictate; Esc cancels while it is held.",
      "bindsym --no-repeat Ctrl+space exec parlavo --toggle-transcription; mode parlavo",
      "bindsym --no-repeat --release Ctrl+space exec parlavo --toggle-transcription; mode default",
      "mode parlavo {",
      "    bindsym Escape exec parlavo --cancel; mode default",
      "    bindsym Ctrl+Escape exec parlavo --cancel; mode default",
      "}",
    ]);
    // Without modifiers no second cancel line.
    expect(swayConfigLines("f9").filter((line) => line.includes("--cancel"))).toEqual(["    bindsym Escape exec parlavo --cancel; mode default"]);
  });
});

describe("the Dictation settings", () => {
  it("show the trigger the desktop bound instead and a refusal as an error, outside text as text", async () => {
    show({
      mechanism: "desktop_portal",
      bindings: {
        transcribe: { bound_trigger: null, error: "the desktop left <b>Ctrl+Space</b> unbound" },
        replay_last: { bound_trigger: "Ctrl+Alt+O", error: null },
      },
      desktop_binding: null,
    });
    const refusal = await until(() => within(row("diktat.kuerzel.diktieren")!).getByRole("alert"));
    expect(refusal.textContent).toBe(
      "The desktop did not bind this shortcut, so it does nothing: the desktop left <b>Ctrl+Space</b> unbound. Choose another combination.");
    expect(refusal.querySelector("b")).toBeNull();
    expect(row("diktat.kuerzel.erneut")!.textContent).toContain("The desktop bound Ctrl+Alt+O to it instead.");
    expect(row("diktat.kuerzel.desktop")).toBeNull();
  });

  it("show sway's lines built from the dictation binding", async () => {
    show({ mechanism: "compositor_bindings", bindings: {}, desktop_binding: null });
    const note = await until(() => within(row("diktat.kuerzel.desktop")!).getByTestId("desktop-hotkeys"));
    expect(note.textContent).toContain("Add these lines to your compositor's configuration");
    expect(note.querySelector("pre")!.textContent).toBe(swayConfigLines("ctrl+space").join("\n"));
  });

  it("show GNOME's custom shortcut command, tap to start and stop, and that there is no cancel key", async () => {
    show({ mechanism: "desktop_custom_shortcut", bindings: {}, desktop_binding: null });
    const note = await until(() => within(row("diktat.kuerzel.desktop")!).getByTestId("desktop-hotkeys"));
    expect(note.querySelector("pre")!.textContent).toBe("parlavo --toggle-transcription");
    expect(note.textContent).toContain("Tap it to start dictating and tap it again to stop.");
    expect(note.textContent).toContain("There is no cancel key on this desktop");
  });
});

describe("the guide's dictation step", () => {
  it("says how the hotkey works on a desktop where no program can take keys", async () => {
    const { bridge } = settingsBridge({ post_process_enabled: false });
    bridge.answers.get_shortcut_status = () => ({ mechanism: "desktop_custom_shortcut", bindings: {} });
    render(<DictationStep stepBar={null} onBack={() => {}} onNext={() => {}} />);
    const note = await until(() => screen.getByTestId("desktop-hotkeys"));
    expect(note.querySelector("pre")!.textContent).toBe("parlavo --toggle-transcription");
  });

  it("names the key sway binds, tapped, and drops the lines for the settings' shortcut", async () => {
    const { bridge } = settingsBridge({ post_process_enabled: false });
    bridge.answers.get_shortcut_status = () => ({ mechanism: "compositor_bindings", bindings: {}, desktop_binding: { keys: "super+d", hold: false } });
    render(<DictationStep stepBar={null} onBack={() => {}} onNext={() => {}} />);
    const title = await until(() => screen.getByText((_, el) => el?.classList.contains("halte-zeile") ?? false));
    expect(title.textContent).toBe("Tap Super D to start and to stop.");
    screen.getByText("When you tap it again, Parlavo puts in the finished text.");
    expect(screen.queryByTestId("desktop-hotkeys")).toBeNull();
  });

  it("asks for sway's key again when the window gets the focus back, after the user edited sway's configuration", async () => {
    const { bridge } = settingsBridge({ post_process_enabled: false });
    let keys: string | null = null;
    bridge.answers.get_shortcut_status = () => ({ mechanism: "compositor_bindings", bindings: {}, desktop_binding: { keys, hold: true } });
    render(<DictationStep stepBar={null} onBack={() => {}} onNext={() => {}} />);
    await until(() => screen.getByText(/^No key in sway's configuration starts a dictation yet/));
    keys = "ctrl+space";
    window.dispatchEvent(new Event("focus"));
    const title = await until(() => screen.getByText((_, el) => el?.classList.contains("halte-zeile") ?? false));
    expect(title.textContent).toBe("Hold Ctrl Space and speak.");
    screen.getByText("When you let go of the keys, Parlavo puts in the finished text.");
  });

  it("adds nothing where Parlavo holds the hotkey itself", async () => {
    const { bridge } = settingsBridge({ post_process_enabled: false });
    bridge.answers.get_shortcut_status = () => ({ mechanism: "keyboard_hook", bindings: {} });
    render(<DictationStep stepBar={null} onBack={() => {}} onNext={() => {}} />);
    await until(() => expect(shortcutStatusStore.getState().status?.mechanism).toBe("keyboard_hook"));
    expect(screen.queryByTestId("desktop-hotkeys")).toBeNull();
  });
});
