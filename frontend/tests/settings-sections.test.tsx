// The Dictation, Output, App, Privacy and Account categories against a
// scripted bridge.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SettingsCategory } from "../src/main/stores/navigation";
import { navigationStore } from "../src/main/stores/navigation";
import { settingsStore } from "../src/main/stores/settings";
import { toastStore } from "../src/main/toasts";
import { i18n } from "../src/lib/runtime";
import { SettingsPage } from "../src/main/pages/settings/SettingsPage";
import { addExcludedApp, tierDialogState } from "../src/main/pages/settings/privacy-state";
import { diktatShared } from "../src/main/pages/settings/diktat-state";
import { accountState } from "../src/main/pages/settings/KontoTab";
import { callsOf, until, settingsBridge } from "./settings-fixture";
import type { AppSettings } from "../src/bindings";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  diktatShared.setState({ levelReadable: null, lastCheckRequest: 0, levelReads: 0 });
  tierDialogState.setState({ tiers: [], wunschLokal: false, dialogOwner: null });
  accountState.setState({ status: null, busy: null });
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await i18n.changeLanguage("en");
});

function show(category: SettingsCategory, changes: Partial<AppSettings> = {}) {
  const fixture = settingsBridge(changes);
  const answers = fixture.bridge.answers;
  answers.get_active_microphone = () => ({ device: "USB Mic", position: 0, recording_elsewhere: null });
  answers.get_microphone_input_level = () => ({ device: "USB Mic", percent: 95, low_threshold_percent: 30 });
  answers.get_autostart_enabled = () => false;
  answers.tier_options = () => [];
  answers.rank_status = () => ({ counted: true, tier: null, month: "2026-12" });
  answers.account_status = () => ({ signed_in: true, email: "ada@example.org" });
  navigationStore.setState({ settingsCategory: category });
  const render_ = () => render(<SettingsPage />);
  return { ...fixture, answers, render: render_ };
}

const row = (id: string) => document.querySelector(`[data-row="${id}"]`) as HTMLElement | null;
const toasts = () => toastStore.getState().toasts.map((t) => `${t.kind}: ${t.title}`);

describe("dictation", () => {
  it("with post-processing off, Dictate shows the plain binding and the raw, voice and undo rows go", () => {
    const { render } = show("diktat", { post_process_enabled: false });
    render();
    expect(row("diktat.kuerzel.diktieren")?.textContent).toContain("Space");
    expect(within(row("diktat.kuerzel.diktieren")!).queryByText("Alt")).toBeNull();
    for (const id of ["diktat.kuerzel.roh", "diktat.kuerzel.aendern", "diktat.kuerzel.zuruecknehmen"]) expect(row(id)).toBeNull();
  });

  it.each<[boolean, string[]]>([
    [false, ["transcribe", "cancel", "replay_last"]],
    [true, ["transcribe", "cancel", "replay_last", "transcribe_with_post_process", "command_mode", "undo_command"]],
  ])("reset with post-processing %s resets %j", async (postProcess, ids) => {
    const { bridge, answers, render } = show("diktat", { post_process_enabled: postProcess });
    answers.reset_binding = () => ({ success: true, binding: null, error: null });
    render();
    fireEvent.click(within(row("diktat.kuerzel.zuruecksetzen")!).getByRole("button", { name: "Reset" }));
    await until(() => expect(callsOf(bridge, "reset_binding").map((a) => a.id)).toEqual(ids));
  });

  it.each<[number, string, boolean]>([[89.6, "90 %", false], [89.4, "89 %", true]])("level %f shows %s", async (percent, text, button) => {
    const { answers, render } = show("diktat");
    answers.get_microphone_input_level = () => ({ device: "USB Mic", percent, low_threshold_percent: 30 });
    render();
    await screen.findByText(text);
    expect(screen.queryByRole("button", { name: "Set to 90 %" }) !== null).toBe(button);
  });

  it("a hotkey's key caps open the key capture for its binding; the cancel keys open nothing", async () => {
    const { answers, render } = show("diktat");
    for (const cmd of ["suspend_binding", "resume_binding"]) answers[cmd] = () => null;
    render();
    expect(within(row("diktat.kuerzel.abbrechen")!).queryByRole("button")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Change Dictate raw" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Press a different combination or keep this one.")).toBeTruthy();
    expect(within(dialog).getByTestId("shortcut-keys").textContent).toBe("CtrlSpace");
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await until(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("the check row opens the microphone check on the active microphone", async () => {
    const { answers, render } = show("diktat");
    answers.start_microphone_level_preview = () => null;
    answers.stop_microphone_level_preview = () => null;
    render();
    fireEvent.click(within(row("diktat.mikrofon.pruefen")!).getByRole("button", { name: "Open" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("A short test shows whether your voice arrives loud and clean enough.")).toBeTruthy();
    await within(dialog).findByText("Via USB Mic");
  });

  it("raising the level shows the level read back; a refusal shows the toast", async () => {
    const { answers, render } = show("diktat");
    answers.get_microphone_input_level = () => ({ device: "USB Mic", percent: 40, low_threshold_percent: 30 });
    answers.set_microphone_input_level = () => ({ device: "USB Mic", percent: 90, low_threshold_percent: 30 });
    render();
    fireEvent.click(await screen.findByRole("button", { name: "Set to 90 %" }));
    await screen.findByText("90 %");
    expect(screen.queryByRole("button", { name: "Set to 90 %" })).toBeNull();
    cleanup();
    answers.set_microphone_input_level = () => Promise.reject("no mixer");
    render();
    fireEvent.click(await screen.findByRole("button", { name: "Set to 90 %" }));
    await until(() => expect(toasts()).toEqual(["error: The level could not be changed. Set it in the system sound settings."]));
  });

  it("an unreadable level hides the row", async () => {
    const { answers, render } = show("diktat");
    answers.get_microphone_input_level = () => ({ device: null, percent: null, low_threshold_percent: 30 });
    render();
    expect(row("diktat.mikrofon.pegel")).not.toBeNull();
    await until(() => expect(row("diktat.mikrofon.pegel")).toBeNull());
  });

  it("a stream still recording elsewhere is named active, with the warning naming the wanted one", async () => {
    const { answers, render } = show("diktat");
    answers.get_active_microphone = () => ({ device: "Headset", position: 0, recording_elsewhere: "Built-in Mic" });
    render();
    await screen.findByText("Built-in Mic · active");
    expect(screen.getByText(/“Headset” is at the top of your list/)).toBeTruthy();
  });

  it("each microphone-check request opens the check once", async () => {
    const { render } = show("diktat");
    render();
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => navigationStore.getState().requestMicDoctor());
    expect(await screen.findByRole("dialog")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("dialog")).getAllByRole("button", { name: "Close" })[0]);
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => navigationStore.getState().requestMicDoctor());
    expect(await screen.findByRole("dialog")).toBeTruthy();
  });
});

describe("output and app", () => {
  it("a stored method not offered shows raw; choosing Automatic writes it", async () => {
    const { stored, render } = show("ausgabe", { paste_method: "direct" });
    render();
    const select = screen.getByRole("button", { name: "Paste as" });
    expect(select.textContent).toBe("direct");
    fireEvent.click(select);
    fireEvent.click(screen.getByRole("option", { name: "Automatic" }));
    await until(() => expect(stored().paste_method).toBe("automatic"));
  });

  it("a stored output device that is gone shows the placeholder", () => {
    const { render } = show("ausgabe", { audio_feedback: true, selected_output_device: "Old speakers" });
    settingsStore.setState({ outputDevices: [{ index: "default", name: "Default", is_default: true }, { index: "1", name: "Speakers", is_default: false }] });
    render();
    expect(screen.getByRole("button", { name: "Output device" }).textContent).toBe("Choose device");
  });

  it("the start sound off hides volume and device", () => {
    const { render } = show("ausgabe");
    render();
    expect(row("ausgabe.ton.lautstaerke")).toBeNull();
    expect(row("ausgabe.ton.geraet")).toBeNull();
  });

  it("the interface language switches the page before the setting is written", async () => {
    const { answers, render, stored } = show("app");
    let release!: () => void;
    answers.change_app_language_setting = () => new Promise<null>((resolve) => (release = () => resolve(null)));
    render();
    fireEvent.click(screen.getByRole("button", { name: "Interface language" }));
    fireEvent.click(screen.getByRole("option", { name: "Deutsch" }));
    await screen.findByRole("button", { name: "Sprache der Oberfläche" });
    expect(stored().app_language).toBeUndefined();
    release();
  });

  it("the autostart switch ends on the system's answer", async () => {
    const { answers, render } = show("app", { autostart_enabled: true });
    answers.get_autostart_enabled = () => false;
    answers.change_autostart_setting = () => null;
    render();
    const toggle = screen.getByRole("switch", { name: "Start with the computer" });
    await until(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
    fireEvent.click(toggle);
    expect(toggle.getAttribute("aria-checked")).toBe("true");
    await until(() => expect(toggle.getAttribute("aria-checked")).toBe("false"));
    expect(console.error).not.toHaveBeenCalled();
  });
});

describe("privacy", () => {
  it.each<[number, string, string]>([[1161143008, "1.1 GB", "1,1 GB"], [739508576, "705 MB", "705 MB"]])("a tier of %i bytes in use reads %s / %s", async (bytes, en, de) => {
    const { answers, render } = show("datenschutz", { recognition_mode: "local" });
    answers.tier_options = () => [{ id: "tier-light", name_key: "tiers.light.name", description_key: "", recommendation_key: "",
      download_bytes: bytes, installed: true, downloading: false, active: true, recommended: true }];
    render();
    await until(() => expect(row("datenschutz.erkennung.stufe")?.textContent).toContain(`In use: Compact, ${en}`));
    cleanup();
    await i18n.changeLanguage("de");
    render();
    await until(() => expect(row("datenschutz.erkennung.stufe")?.textContent).toContain(`Kompakt, ${de}`));
  });

  it.each<[string[], string, ReturnType<typeof addExcludedApp>]>([
    [[], " SLACK ", { kind: "add", list: ["slack"] }],
    [["slack"], "Slack", { kind: "duplicate", app: "slack" }],
    [[], "   ", { kind: "none" }],
    [[], "x".repeat(61), { kind: "none" }],
  ])("adding to %j the name %j", (list, input, outcome) => expect(addExcludedApp(list, input)).toEqual(outcome));

  it("on this device without a tier opens the tier dialog and writes nothing; closing keeps the wish", async () => {
    const { bridge, answers, render } = show("datenschutz", { recognition_mode: "hosted" });
    answers.local_recognition_is_possible = () => false;
    render();
    fireEvent.click(screen.getByRole("button", { name: "Recognition" }));
    fireEvent.click(screen.getByRole("option", { name: "On this device" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Recognition on this device")).toBeTruthy();
    expect(callsOf(bridge, "change_recognition_mode_setting")).toEqual([]);
    fireEvent.click(within(dialog).getAllByRole("button", { name: "Close" }).at(-1)!);
    await screen.findByText("Until a tier is downloaded, Parlavo recognises through the server.");
    expect(screen.getByRole("button", { name: "Recognition" }).textContent).toBe("On this device");
    expect(within(row("datenschutz.erkennung.stufe")!).getByRole("button", { name: "Choose" }).className).toContain("knopf-voll");
  });

  it("choosing the server stops a running tier download before the mode is written", async () => {
    const { bridge, answers, render } = show("datenschutz", { recognition_mode: "local" });
    answers.local_recognition_is_possible = () => true;
    answers.tier_options = () => [{ id: "tier-strong", name_key: "tiers.strong.name", description_key: "", recommendation_key: "",
      download_bytes: 1, installed: false, downloading: true, active: false, recommended: false }];
    answers.tier_cancel_download = () => null;
    answers.change_recognition_mode_setting = () => null;
    render();
    fireEvent.click(screen.getByRole("button", { name: "Recognition" }));
    fireEvent.click(screen.getByRole("option", { name: "Through Parlavo" }));
    await until(() => expect(callsOf(bridge, "change_recognition_mode_setting")).toEqual([{ mode: "hosted" }]));
    const order = bridge.calls.map((c) => c.cmd).filter((c) => c === "tier_cancel_download" || c === "change_recognition_mode_setting");
    expect(order).toEqual(["tier_cancel_download", "change_recognition_mode_setting"]);
    expect(callsOf(bridge, "tier_cancel_download")).toEqual([{ tierId: "tier-strong" }]);
  });

  it("downloading and using a tier in the dialog turns its footer to Done", async () => {
    const { answers, render } = show("datenschutz", { recognition_mode: "hosted" });
    let installed = false;
    answers.local_recognition_is_possible = () => installed;
    answers.tier_options = () => [{ id: "tier-light", name_key: "tiers.light.name", description_key: "", recommendation_key: "",
      download_bytes: 1, installed, downloading: false, active: installed, recommended: true }];
    answers.tier_download = () => ((installed = true), null);
    answers.tier_activate = () => null;
    render();
    fireEvent.click(screen.getByRole("button", { name: "Recognition" }));
    fireEvent.click(screen.getByRole("option", { name: "On this device" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getAllByRole("button", { name: "Close" }).length).toBeGreaterThan(0);
    fireEvent.click(await within(dialog).findByRole("button", { name: "Download" }));
    await within(dialog).findByRole("button", { name: "Done" });
  });

  it("turning the clean-up off keeps the strength and hides the context row", async () => {
    const { bridge, answers, render, set } = show("datenschutz", { post_process_baseline: "stark" });
    answers.set_post_process_baseline = (args) => {
      set({ post_process_enabled: args.baseline !== "roh" });
      return null;
    };
    answers.get_post_process_baseline = () => "stark";
    render();
    expect(row("datenschutz.erkennung.kontext")).not.toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Text cleanup" }));
    await until(() => expect(row("datenschutz.erkennung.kontext")).toBeNull());
    fireEvent.click(screen.getByRole("switch", { name: "Text cleanup" }));
    await until(() => expect(row("datenschutz.erkennung.kontext")).not.toBeNull());
    expect(callsOf(bridge, "set_post_process_baseline").map((a) => a.baseline)).toEqual(["roh", "stark"]);
  });

  it("excluded apps are stored lower-cased and a second spelling is refused", async () => {
    const { stored, render } = show("datenschutz");
    render();
    fireEvent.click(within(row("datenschutz.lernen.apps")!).getByRole("button", { name: "Change" }));
    const input = screen.getByRole("textbox", { name: "Process name, e.g. slack" });
    fireEvent.input(input, { target: { value: "SLACK" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await until(() => expect(stored().correction_learning_excluded_apps).toEqual(["slack"]));
    fireEvent.input(input, { target: { value: "Slack" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(screen.getByRole("alert").textContent).toBe("“slack” is already on the list.");
    expect(within(row("datenschutz.lernen.apps")!).getByText("1 app")).toBeTruthy();
  });

  it("the history deletion cannot be dismissed while it runs and ends with its count", async () => {
    const { answers, render } = show("datenschutz");
    let finish!: (n: number) => void;
    answers.clear_history = () => new Promise<number>((resolve) => (finish = resolve));
    render();
    fireEvent.click(within(row("datenschutz.verlauf.loeschen")!).getByRole("button", { name: "Delete …" }));
    const dialog = screen.getByRole("dialog");
    fireEvent.click(within(dialog).getByRole("button", { name: "Delete" }));
    await until(() => expect((within(dialog).getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(true));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    finish(12);
    await until(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(toasts()).toEqual(["success: 12 dictations deleted."]);
  });
});

describe("account", () => {
  it.each<[string, () => unknown, string]>([
    ["confirmed", () => ({ signed_in: false, email: null }), "success: Signed out."],
    ["unconfirmed", () => Promise.reject("revoke_unconfirmed"), "error: The server did not confirm the sign-out. You are still signed in. Try again."],
    ["already out", () => Promise.reject("not_signed_in"), "error: This device was already signed out."],
    ["other", () => Promise.reject("weird"), "error: That did not work. Try again."],
  ])("sign-out %s", async (_, answer, toast) => {
    const { answers, render } = show("konto");
    answers.account_sign_out = answer;
    render();
    await screen.findByText("ada@example.org");
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await until(() => expect(toasts()).toEqual([toast]));
    if (toast.startsWith("error")) expect(screen.getByText("ada@example.org")).toBeTruthy();
  });

  it("the delete dialog holds while deleting and stays after a refusal", async () => {
    const { answers, render } = show("konto");
    let refuse!: () => void;
    answers.account_delete = () => new Promise((_, reject) => (refuse = () => reject("delete_unconfirmed")));
    render();
    fireEvent.click(screen.getByRole("button", { name: "Delete …" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete for good" }));
    await screen.findByRole("button", { name: "Deleting" });
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".dialog-grund")!);
    expect(screen.getByRole("dialog")).toBeTruthy();
    refuse();
    await until(() => expect(toasts()).toEqual(["error: The server did not confirm the deletion. Your account still exists. Try again."]));
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("without a known address the row reads Parlavo account", () => {
    const { answers, render } = show("konto");
    answers.account_status = () => Promise.reject("offline");
    render();
    expect(within(row("konto.konto.adresse")!).getByText("Parlavo account")).toBeTruthy();
  });
});
