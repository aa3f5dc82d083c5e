// The settings frame: the categories collected from their modules, the
// rows' visibility, and the search over every category.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pasteKeysLabel, t } from "../src/lib/runtime";
import { navigationStore } from "../src/main/stores/navigation";
import { settingsStore } from "../src/main/stores/settings";
import { collectTabs, searchSettings, type SettingsTab } from "../src/main/pages/settings/registry";
import { SettingsPage, settingsTabs } from "../src/main/pages/settings/SettingsPage";
import { rankStore } from "../src/main/stores/rank";
import { settingsBridge } from "./settings-fixture";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const tab = (id: string, mark: string) => ({ id, labelKey: mark, groups: [] });

describe("category registry", () => {
  it("keeps the first tab per id by module path, skips what is no tab, and puts them in display order", () => {
    const tabs = collectTabs({
      "./b.tsx": { later: tab("diktat", "second"), ueber: tab("ueber", "about") },
      "./a.tsx": { first: tab("diktat", "first"), other: { id: "diktat" }, unknown: tab("elsewhere", "x"), text: "diktat" },
      "./c.tsx": { app: tab("app", "app"), noGroups: { id: "konto", labelKey: "k", groups: "none" } },
    });
    expect(tabs.map((t) => [t.id, t.labelKey])).toEqual([["diktat", "first"], ["app", "app"], ["ueber", "about"]]);
  });

  it("the page has the seven categories in display order", () => {
    expect(settingsTabs.map((t) => t.id)).toEqual(["diktat", "ausgabe", "app", "datenschutz", "konto", "erweitert", "ueber"]);
  });
});

const hits = (query: string, settings = settingsStore.getState().settings) =>
  searchSettings(settingsTabs, settings, query, t, pasteKeysLabel(t)).flatMap((s: { tab: SettingsTab; rows: { id: string }[] }) => s.rows.map((r) => r.id));

describe("search", () => {
  beforeEach(() => settingsBridge());

  it.each<[string, Record<string, unknown>, string[], string[]]>([
    ["the paste keystroke filled into a hint", {}, ["erweitert.zwischenablage.nachEinfuegen"], []],
    ["rows hidden by their condition are not found", {}, [], ["ausgabe.ton.lautstaerke", "erweitert.debug.zeitlimit"]],
    ["shown rows are found", { audio_feedback: true, debug_mode: true }, ["ausgabe.ton.lautstaerke"], []],
  ])("%s", (_, changes, found, absent) => {
    const settings = { ...settingsStore.getState().settings!, ...changes };
    const ids = [...hits("ctrl", settings), ...hits("volume", settings), ...hits("time limit", settings)];
    for (const id of found) expect(ids).toContain(id);
    for (const id of absent) expect(ids).not.toContain(id);
  });

  it("debug rows are found only in debug mode", () => {
    const settings = settingsStore.getState().settings!;
    expect(hits("unload", settings)).toEqual([]);
    expect(hits("unload", { ...settings, debug_mode: true })).toEqual(["erweitert.debug.entladen"]);
  });

  it("blanks around the query change nothing; an empty query finds nothing", () => {
    expect(hits("  history ")).toEqual(hits("history"));
    expect(hits("history").length).toBeGreaterThan(0);
    expect(hits("   ")).toEqual([]);
  });

  it("the rank row goes with an unsupported rank", () => {
    expect(hits("rank")).toContain("datenschutz.senden.rang");
    rankStore.setState({ unsupported: true });
    expect(hits("rank")).not.toContain("datenschutz.senden.rang");
    rankStore.setState({ unsupported: false });
  });
});

describe("settings page", () => {
  beforeEach(() => {
    const { bridge } = settingsBridge();
    bridge.answers.get_active_microphone = () => ({ device: "USB Mic", position: 0, recording_elsewhere: null });
    bridge.answers.get_microphone_input_level = () => ({ device: "USB Mic", percent: 95, low_threshold_percent: 30 });
    bridge.answers.get_autostart_enabled = () => false;
    bridge.answers.get_available_accelerators = () => ({ transcribe: ["auto", "cpu"], gpu_devices: [] });
    bridge.answers.get_log_dir_path = () => "/tmp/logs";
    bridge.answers.get_app_dir_path = () => "/tmp/data";
    bridge.answers.tier_options = () => [];
    bridge.answers.rank_status = () => ({ counted: true, tier: null, month: "2026-12" });
    bridge.answers.account_status = () => ({ signed_in: true, email: "ada@example.org" });
    bridge.answers["plugin:app|version"] = () => "1.0.5";
  });

  const search = () => screen.getByRole("textbox", { name: "Search settings" }) as HTMLInputElement;
  const type = (text: string) => fireEvent.input(search(), { target: { value: text } });

  it("shows the tabs in order and an unknown category as the first", () => {
    navigationStore.setState({ settingsCategory: "nowhere" as never });
    render(<SettingsPage />);
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Dictation", "Output", "App", "Privacy", "Account", "Advanced", "About"]);
    expect(screen.getByRole("tab", { selected: true }).textContent).toBe("Dictation");
  });

  it("a search shows the hits by category with their count, or the no-match card", () => {
    render(<SettingsPage />);
    type(" clipboard ");
    expect(screen.getByText("1 match")).toBeTruthy();
    expect(document.querySelector("[data-row]")?.getAttribute("data-row")).toBe("erweitert.zwischenablage.nachEinfuegen");
    expect(screen.queryByRole("tablist")).toBeNull();
    expect(document.querySelector("mark")?.textContent).toBe("Clipboard");
    type("zzz");
    expect(screen.getByText("No match for “zzz”")).toBeTruthy();
  });

  it.each<[string, () => void]>([
    ["another category", () => navigationStore.getState().setSettingsCategory("app")],
    ["a microphone-check request", () => navigationStore.getState().requestMicDoctor()],
    ["an account request", () => navigationStore.getState().requestAccount()],
    ["the settings entry picked again", () => navigationStore.getState().setActiveView("settings")],
  ])("%s clears the search", (_, change) => {
    render(<SettingsPage />);
    type("volume");
    act(change);
    expect(search().value).toBe("");
  });

  it("the debug switch brings the debug group at once", async () => {
    navigationStore.setState({ settingsCategory: "erweitert" });
    render(<SettingsPage />);
    expect(document.querySelector('[data-group="erweitert.debug"]')).toBeNull();
    act(() => settingsStore.setState({ settings: { ...settingsStore.getState().settings!, debug_mode: true } }));
    expect(document.querySelector('[data-group="erweitert.debug"]')).not.toBeNull();
  });

  it("the local-only line belongs to About alone", () => {
    for (const category of settingsTabs.map((t) => t.id)) {
      navigationStore.setState({ settingsCategory: category });
      const { unmount } = render(<SettingsPage />);
      expect(screen.queryByText("Your settings stay on this device.") !== null).toBe(category === "ueber");
      unmount();
    }
  });
});
