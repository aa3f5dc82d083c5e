// The voice styles page: the cards' keys, a disabled group, and a refused
// change springing back.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wrappedIndex } from "../src/main/pages/styles/StyleCards";
import { VoiceStylesPage } from "../src/main/pages/styles/VoiceStylesPage";
import { settingsStore } from "../src/main/stores/settings";
import { FakeBridge } from "./fake-bridge";

describe("card keys", () => {
  it.each<[string, number, number | null]>([
    ["ArrowRight", 2, 0],
    ["ArrowDown", 0, 1],
    ["ArrowLeft", 0, 2],
    ["ArrowUp", 1, 0],
    ["Home", 2, 0],
    ["End", 0, 2],
    ["Enter", 1, null],
  ])("%s from %i of three", (key, at, next) => expect(wrappedIndex(key, at, 3)).toBe(next));
});

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers = {
    get_app_settings: () => ({}),
    get_post_process_baseline: () => "leicht",
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function shown(styles: { id: string; enabled: boolean; variant: string; addendum?: string }[]) {
  settingsStore.setState({
    settings: { voice_styles: styles as never }, voiceStylesBaseline: "leicht", isLoading: false, initializeStarted: true, isUpdating: {},
  });
  render(<VoiceStylesPage />);
  await screen.findByRole("heading", { name: "Voice Styles" });
}
const radio = (name: string) => screen.getByRole("radio", { name }) as HTMLButtonElement;

describe("voice styles page", () => {
  it("a style that is off keeps its cards focusable but not choosable", async () => {
    await shown([{ id: "mail", enabled: false, variant: "sachlich" }]);
    const group = screen.getByRole("radiogroup", { name: "Mail" });
    expect(group.getAttribute("aria-disabled")).toBe("true");
    radio("Matter-of-fact").focus();
    await act(async () => { fireEvent.keyDown(radio("Matter-of-fact"), { key: "ArrowRight" }); });
    expect(document.activeElement).toBe(radio("Relaxed"));
    await act(async () => { fireEvent.click(radio("Formal")); });
    expect(radio("Matter-of-fact").getAttribute("aria-checked")).toBe("true");
    expect(bridge.calls.some((c) => c.cmd === "set_voice_style_variant")).toBe(false);
  });

  it("a refused variant springs back to the old choice", async () => {
    bridge.answers.set_voice_style_variant = () => Promise.reject("store_failed");
    await shown([{ id: "mail", enabled: true, variant: "sachlich" }]);
    await act(async () => { fireEvent.click(radio("Relaxed")); });
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith("Failed to set the variant of Voice Style 'mail':", "store_failed"));
    expect(radio("Matter-of-fact").getAttribute("aria-checked")).toBe("true");
    expect(radio("Relaxed").getAttribute("aria-checked")).toBe("false");
  });

  it("a record without a chat style shows its switch off and no variant chosen", async () => {
    await shown([{ id: "mail", enabled: true, variant: "sachlich" }]);
    await act(async () => { fireEvent.click(screen.getByRole("tab", { name: "Chat" })); });
    expect(screen.getByRole("switch", { name: "Own style for Chat" }).getAttribute("aria-checked")).toBe("false");
    expect(screen.getAllByRole("radio").filter((r) => r.closest("[role=radiogroup]")!.getAttribute("aria-label") === "Chat" && r.getAttribute("aria-checked") === "true")).toEqual([]);
  });
});
