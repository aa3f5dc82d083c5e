// The microphone order dialog and the dictation languages.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../src/bindings";
import { i18n } from "../src/lib/runtime";
import { modelStore } from "../src/main/stores/model";
import { navigationStore } from "../src/main/stores/navigation";
import { settingsStore } from "../src/main/stores/settings";
import {
  chosenLanguages, LANGUAGE_TABLE, offeredValues, orderedChoices, readStoredLanguages, STORAGE_KEY, unavailableChoices,
} from "../src/main/pages/settings/dictation-languages";
import { activeRow, foldName, isConnected, writeBack } from "../src/main/pages/settings/microphone-order";
import { SettingsPage } from "../src/main/pages/settings/SettingsPage";
import { diktatShared } from "../src/main/pages/settings/diktat-state";
import { callsOf, until, settingsBridge } from "./settings-fixture";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  diktatShared.setState({ levelReadable: true, lastCheckRequest: 0, levelReads: 0 });
  localStorage.clear();
  modelStore.setState({ models: [], currentModel: "" });
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await i18n.changeLanguage("en");
});

describe("microphone list rules", () => {
  it.each<[string, string[], boolean]>([
    ["USB Mic", ["2- USB Mic"], true],
    ["usb  mic", ["USB Mic"], true],
    ["Headset (USB Mic)", ["Headset (3- USB Mic)"], true],
    ["Headset", ["USB Mic"], false],
    ["DEFAULT", [], true],
  ])("%j among %j is connected: %s", (entry, connected, expected) => expect(isConnected(entry, connected)).toBe(expected));

  it("a name that folds to nothing compares by its plain form", () => expect(foldName("12- ")).toBe("12-"));

  it.each<[string[], string[], string[]]>([
    [["a", "Default"], ["b", "a"], ["b", "a", "default"]],
    [["a"], ["b", "a"], ["b", "a"]],
  ])("stored %j writes %j back as %j", (stored, list, expected) => expect(writeBack(list, stored)).toEqual(expected));

  it.each<[string, object, string[], ReturnType<typeof activeRow>]>([
    ["elsewhere", { device: "a", position: 0, recording_elsewhere: "b" }, ["a"], null],
    ["system default", { device: "x", position: null, recording_elsewhere: null }, ["a"], { kind: "system" }],
    ["no input at all", { device: null, position: null, recording_elsewhere: null }, ["a"], null],
    ["the placeholder", { device: "x", position: 1, recording_elsewhere: null }, ["a", "default"], { kind: "system" }],
    ["an entry", { device: "b", position: 2, recording_elsewhere: null }, ["a", "default", "b"], { kind: "entry", index: 1 }],
    ["past the end", { device: "b", position: 5, recording_elsewhere: null }, ["a"], null],
  ])("%s", (_, reading, stored, expected) => expect(activeRow(reading as never, stored)).toEqual(expected));
});

describe("microphone order dialog", () => {
  function open(priority: string[], devices: string[], reading: { device: string | null; position: number | null; recording_elsewhere: string | null } = { device: "USB Mic", position: 0, recording_elsewhere: null }) {
    const fixture = settingsBridge({ microphone_priority: priority });
    fixture.bridge.answers.get_available_microphones = () => devices.map((name, i) => ({ index: String(i), name, is_default: false }));
    fixture.bridge.answers.get_active_microphone = () => reading;
    fixture.bridge.answers.get_microphone_input_level = () => ({ device: null, percent: 95, low_threshold_percent: 30 });
    navigationStore.setState({ settingsCategory: "diktat" });
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Change" }));
    return fixture;
  }
  const rowOf = (name: string) => document.querySelector(`[data-mikrofon="${name}"]`) as HTMLElement;

  it("marks rows, keeps the placeholder last and moves an entry to the top with Record", async () => {
    const { stored } = open(["USB Mic", "Headset", "default"], ["USB Mic", "Headset"]);
    await until(() => expect(within(rowOf("Headset")).getByText("connected")).toBeTruthy());
    expect(within(rowOf("USB Mic")).getByText("active")).toBeTruthy();
    expect(within(rowOf("USB Mic")).queryByRole("button", { name: /Record via/ })).toBeNull();
    expect(within(rowOf("")).getByText("Automatic (system default)")).toBeTruthy();
    fireEvent.click(within(rowOf("Headset")).getByRole("button", { name: "Record via Headset" }));
    await until(() => expect(stored().microphone_priority).toEqual(["Headset", "USB Mic", "default"]));
    expect((screen.getByRole("button", { name: "Add microphone" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("an entry not connected has no Record button; adding appends without a placeholder", async () => {
    const { stored } = open(["Old Mic"], ["USB Mic"], { device: "USB Mic", position: null, recording_elsewhere: null });
    await until(() => expect(within(rowOf("")).getByText("active")).toBeTruthy());
    expect(within(rowOf("Old Mic")).getByText("not connected")).toBeTruthy();
    expect(within(rowOf("Old Mic")).queryByRole("button", { name: /Record via/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Add microphone" }));
    fireEvent.click(screen.getByRole("option", { name: "USB Mic" }));
    await until(() => expect(stored().microphone_priority).toEqual(["Old Mic", "USB Mic"]));
  });

  it("a drag reorders as it moves and writes once on the drop", async () => {
    const { bridge, stored } = open(["A", "B", "C"], ["A", "B", "C"]);
    await until(() => expect(within(rowOf("C")).getByText("connected")).toBeTruthy());
    fireEvent.dragStart(rowOf("C"));
    fireEvent.dragOver(rowOf("B"));
    fireEvent.dragOver(rowOf("A"));
    expect([...document.querySelectorAll("[data-mikrofon]")].map((r) => r.getAttribute("data-mikrofon"))).toEqual(["C", "A", "B", ""]);
    expect(callsOf(bridge, "set_microphone_priority")).toEqual([]);
    fireEvent.drop(rowOf("C"));
    await until(() => expect(stored().microphone_priority).toEqual(["C", "A", "B"]));
    expect(callsOf(bridge, "set_microphone_priority")).toHaveLength(1);
  });
});

const model = (languages: string[], detects = true) =>
  ({ id: "m", supported_languages: languages, supports_language_detection: detects }) as unknown as ModelInfo;

describe("dictation languages", () => {
  it("the table holds 103 values", () => expect(LANGUAGE_TABLE).toHaveLength(103));

  it.each<[string, ModelInfo | null, (offered: string[]) => void]>([
    ["no model: all but zh", null, (o) => expect(o).toHaveLength(102)],
    ["an empty list that detects: all but zh", model([]), (o) => { expect(o).toHaveLength(102); expect(o).not.toContain("zh"); }],
    ["no detection: no automatic", model(["en"], false), (o) => expect(o).toEqual(["en"])],
    ["zh without yue: the two scripts", model(["zh", "de"]), (o) => expect(o).toEqual(["auto", "zh-Hans", "zh-Hant", "de"])],
  ])("%s", (_, m, check) => check(offeredValues(m)));

  it("puts automatic, then the interface language, then table order", () => {
    expect(orderedChoices(["auto", "en", "de", "fr"], "de-AT")).toEqual(["auto", "de", "en", "fr"]);
  });

  it.each<[string | undefined, string[], string[]]>([
    ["de", ["fr", "en"], ["de"]],
    ["auto", ["de"], []],
    [undefined, ["de", "en"], ["de", "en"]],
    ["", [], []],
  ])("setting %j with stored %j shows %j", (setting, stored, shown) => expect(chosenLanguages(setting, stored)).toEqual(shown));

  it.each<[string | null, string[]]>([[null, []], ["{}", []], ["[\"de\", 3, \"auto\", \"en\"]", ["de", "en"]], ["not json", []]])("stored %j reads %j", (raw, list) => {
    if (raw !== null) localStorage.setItem(STORAGE_KEY, raw);
    expect(readStoredLanguages()).toEqual(list);
  });

  it.each<[string[], string[], string[]]>([
    [["de", "en"], ["en"], ["de"]],
    [[], ["en"], ["auto"]],
    [[], ["auto", "en"], []],
    [["en"], ["en"], []],
  ])("chosen %j with %j offered: %j not available", (chosen, offered, unavailable) =>
    expect(unavailableChoices(chosen, offered)).toEqual(unavailable));

  // The language row on an English-only model that cannot detect the language.
  const englishOnlyRow = (selected_language: string) => {
    const bridged = settingsBridge({ selected_language });
    act(() => modelStore.setState({ models: [model(["en"], false)], currentModel: "m" }));
    navigationStore.setState({ settingsCategory: "diktat" });
    render(<SettingsPage />);
    return { ...bridged, picker: screen.getByRole("button", { name: "Dictation language" }) };
  };

  it("an English-only model keeps a stored German choice: its code in the row, the reason in the dialog", async () => {
    const { bridge, stored, picker } = englishOnlyRow("de");
    expect(picker.textContent).toBe("de");
    fireEvent.click(picker);
    const dialog = screen.getByRole("dialog");
    const choices = within(dialog).getAllByRole("checkbox").map((c) => [c.textContent, c.getAttribute("aria-checked")]);
    expect(choices).toEqual([["English", "false"], ["German, not available with this model", "true"]]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    await until(() => expect(callsOf(bridge, "change_selected_language_setting")).toHaveLength(1));
    expect(stored().selected_language).toBe("de");
  });

  it("automatic on a model that cannot detect the language: the row says Automatic, the dialog why", () => {
    const { picker } = englishOnlyRow("auto");
    expect(picker.textContent).toBe("Automatic");
    fireEvent.click(picker);
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Automatic, not available with this model")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "English" }));
    expect(within(dialog).queryByText("Automatic, not available with this model")).toBeNull();
  });

  it("choosing German and English stores both and sends auto; the row shows both after a reload", async () => {
    const { stored } = settingsBridge({ selected_language: "en" });
    navigationStore.setState({ settingsCategory: "diktat" });
    const { unmount } = render(<SettingsPage />);
    const picker = screen.getByRole("button", { name: "Dictation language" });
    fireEvent.click(picker);
    expect([picker.getAttribute("aria-haspopup"), picker.getAttribute("aria-expanded")]).toEqual(["dialog", "true"]);
    const dialog = screen.getByRole("dialog");
    fireEvent.input(within(dialog).getByRole("textbox"), { target: { value: "germ" } });
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "German" }));
    fireEvent.input(within(dialog).getByRole("textbox"), { target: { value: "" } });
    expect(within(dialog).getByText("2 selected")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Apply" }));
    await until(() => expect(stored().selected_language).toBe("auto"));
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY)!)).toEqual(["en", "de"]);
    unmount();
    act(() => settingsStore.setState({ settings: { ...settingsStore.getState().settings!, selected_language: "auto" } }));
    render(<SettingsPage />);
    expect(screen.getByRole("button", { name: "Dictation language" }).textContent).toBe("English, German");
  });
});
