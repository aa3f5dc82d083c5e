// The first-run guide against a scripted bridge: where it opens, the step
// bar, the recognition choice, the trial field and the closing page.
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../src/bindings";
import { i18n } from "../src/lib/language";
import { FirstRunGuide } from "../src/main/pages/guide/FirstRunGuide";
import { nextStep, stepState, type StepId } from "../src/main/pages/guide/steps";
import { settingsStore } from "../src/main/stores/settings";
import { FakeBridge } from "./fake-bridge";

describe("steps", () => {
  it.each([
    [[], undefined, "konto"],
    [["konto", "mikrofonzugriff"], undefined, "mikrofon"],
    [["konto", "mikrofonzugriff"], "konto", "mikrofon"],
    [[], "diktieren", null],
    [["konto", "mikrofonzugriff", "mikrofon", "erkennung", "diktieren"], undefined, null],
  ])("done %j, after %s: %s", (done, current, next) => expect(nextStep(new Set(done as StepId[]), current as StepId | undefined)).toBe(next));

  it.each([
    ["konto", "mikrofon", "fertig"],
    ["mikrofon", "mikrofon", "aktiv"],
    ["diktieren", "mikrofon", "offen"],
    ["diktieren", null, "fertig"],
  ])("%s while at %s is %s", (step, current, state) => expect(stepState(step as StepId, current as StepId | null)).toBe(state));
});

let bridge: FakeBridge;
const settings = (more: Partial<AppSettings> = {}) =>
  settingsStore.setState({
    settings: { post_process_enabled: true, microphone_priority: [], bindings: { transcribe: { id: "transcribe", name: "", description: "", default_binding: "", current_binding: "ctrl+space" } }, ...more },
    isLoading: false, initializeStarted: true, audioDevices: [],
  });

beforeEach(async () => {
  await i18n.changeLanguage("en");
  bridge = new FakeBridge().install();
  const answers: Record<string, unknown> = {
    "plugin:app|version": "1.0.5", account_gate: "allowed", get_available_microphones: [{ index: "0", name: "Desk Mic", is_default: true }],
    get_active_microphone: { device: "Desk Mic", position: null, recording_elsewhere: null }, tier_options: [],
    tier_cancel_download: null, change_recognition_mode_setting: null, account_status: { signed_in: true, email: "a@b.example" },
    finish_onboarding: null, change_autostart_setting: null, suspend_binding: null, resume_binding: null,
    get_windows_microphone_permission_status: { supported: false, overall_access: "unknown", device_access: "unknown", app_access: "unknown", desktop_app_access: "unknown" },
  };
  answers.run_microphone_probe = { outcome: "good", device: "Desk Mic", kept_ms: 1, voiced_percent: 1, speech_dbfs: -20, mixer_percent: 50, can_raise_level: false };
  answers.start_microphone_level_preview = null;
  answers.stop_microphone_level_preview = null;
  for (const [cmd, value] of Object.entries(answers)) bridge.answers[cmd] = () => value;
  settings();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const stepStates = () => screen.getAllByRole("listitem").map((li) => li.getAttribute("data-state"));
const commandsCalled = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));

function guide() {
  const handlers = { onSignedIn: vi.fn(), onDictationReady: vi.fn(), onFinished: vi.fn() };
  render(<FirstRunGuide {...handlers} />);
  return handlers;
}

describe("first-run guide", () => {
  it("signed in and without a permission to ask: opens on the microphone step with the first two done", async () => {
    guide();
    await screen.findByRole("heading", { name: "Check microphone" }, { timeout: 5000 });
    expect(stepStates()).toEqual(["fertig", "fertig", "aktiv", "offen", "offen"]);
    expect(screen.getByRole("list", { name: "Setup" }).querySelector("[aria-current=step]")?.textContent).toContain("Microphone");
  });

  it("a refused permission and no account open on the account step", async () => {
    bridge.answers.account_gate = () => "sign_in_required";
    bridge.answers.get_windows_microphone_permission_status = () => ({ supported: true, overall_access: "denied" });
    guide();
    await screen.findByRole("heading", { name: "Welcome to Parlavo" }, { timeout: 5000 });
    expect(stepStates()).toEqual(["aktiv", "offen", "offen", "offen", "offen"]);
  });

  it("hosted after a started download: the download is cancelled before the mode is written; back from dictation keeps the choice", async () => {
    bridge.answers.tier_options = () => [{ id: "tier-light", name_key: "x", description_key: "x", recommendation_key: "", download_bytes: 1, installed: false, downloading: true, active: false, recommended: true }];
    const handlers = guide();
    fireEvent.click(await screen.findByRole("button", { name: "Start test" }, { timeout: 5000 }));
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    await screen.findByRole("heading", { name: "Where should your dictation be recognised?" });
    expect(screen.getByRole("radio", { name: /Through Parlavo/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.keyDown(screen.getByRole("radio", { name: /Through Parlavo/ }), { key: "ArrowDown" });
    fireEvent.keyDown(screen.getByRole("radio", { name: /On this device/ }), { key: "ArrowDown" });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await vi.waitFor(() => expect(commandsCalled()).toContain("change_recognition_mode_setting"));
    const order = commandsCalled().filter((c) => c === "tier_cancel_download" || c === "change_recognition_mode_setting");
    expect(order).toEqual(["tier_cancel_download", "change_recognition_mode_setting"]);
    await screen.findByRole("textbox", { name: "Trial field" });
    expect(handlers.onDictationReady).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await screen.findByRole("heading", { name: "Where should your dictation be recognised?" });
    expect(screen.getByRole("radio", { name: /Through Parlavo/ }).getAttribute("aria-checked")).toBe("true");
  });

  it("a trial field of spaces still offers Skip; the closing page turns log-on start on once", async () => {
    settings({ autostart_enabled: false });
    const handlers = guide();
    fireEvent.click(await screen.findByRole("button", { name: "Start test" }, { timeout: 5000 }));
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    fireEvent.click(await screen.findByRole("button", { name: "Continue" }));
    const field = await screen.findByRole("textbox", { name: "Trial field" });
    await vi.waitFor(() => expect(document.activeElement).toBe(field));
    fireEvent.input(field, { target: { value: "   " } });
    screen.getByRole("button", { name: "Skip" });
    fireEvent.input(field, { target: { value: "Hello" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByRole("heading", { name: "Setup complete" });
    await screen.findByText("a@b.example");
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await vi.waitFor(() => expect(handlers.onFinished).toHaveBeenCalledOnce());
    expect(commandsCalled().filter((c) => c === "change_autostart_setting" || c === "finish_onboarding")).toEqual(["change_autostart_setting", "finish_onboarding"]);
  });
});
