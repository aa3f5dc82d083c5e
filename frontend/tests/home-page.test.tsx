// The home page against a scripted bridge: the no-microphone banner on its
// 10 s poll (stopped while the window is hidden), the page's refresh on each
// new dictation, and the rank store's answers.
import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DictationStats, HistoryEntry } from "../src/bindings";
import { HomePage, MICROPHONE_POLL_MS } from "../src/main/pages/home/HomePage";
import { createRankStore } from "../src/main/stores/rank";
import { FakeBridge } from "./fake-bridge";

let bridge: FakeBridge;
let device: string | null;
beforeEach(() => {
  bridge = new FakeBridge().install();
  device = "Built-in microphone";
  bridge.answers.get_active_microphone = () => ({ device, position: device ? 0 : null, recording_elsewhere: null });
  bridge.answers.get_dictation_stats = () => { throw "no history"; };
  bridge.answers.get_history_entries = () => ({ entries: [], has_more: false, total: 0 });
  bridge.answers.rank_status = () => { throw "unreachable"; };
  bridge.answers.get_app_settings = () => ({});
  bridge.answers.get_default_settings = () => ({});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const tick = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const banner = () => screen.queryByText("No microphone found");
const polls = () => bridge.calls.filter((c) => c.cmd === "get_active_microphone").length;

it("shows the no-microphone banner on the poll after the microphone goes, and hides it after it returns", async () => {
  vi.useFakeTimers();
  render(<HomePage />);
  await tick(0);
  expect(banner()).toBeNull();
  device = null;
  await tick(MICROPHONE_POLL_MS - 1);
  expect(banner()).toBeNull();
  await tick(1);
  expect(banner()).not.toBeNull();
  device = "USB headset";
  await tick(MICROPHONE_POLL_MS);
  expect(banner()).toBeNull();
  const seen = polls();
  cleanup();
  await tick(3 * MICROPHONE_POLL_MS);
  expect(polls()).toBe(seen);
});

it("stops the microphone poll while the window is hidden and reads again as it shows", async () => {
  vi.useFakeTimers();
  let hidden = false;
  vi.spyOn(document, "hidden", "get").mockImplementation(() => hidden);
  const turn = (to: boolean) => act(() => {
    hidden = to;
    document.dispatchEvent(new Event("visibilitychange"));
  });
  render(<HomePage />);
  await tick(0);
  expect(polls()).toBe(1);
  await turn(true);
  await tick(5 * MICROPHONE_POLL_MS);
  expect(polls()).toBe(1);
  device = null;
  await turn(false);
  await tick(0);
  expect(polls()).toBe(2);
  expect(banner()).not.toBeNull();
  await tick(MICROPHONE_POLL_MS);
  expect(polls()).toBe(3);
});

// Every dictation refreshes the figures and rows; the dates and numbers on
// them are written with the formatters the page already has, not new ones:
// each holds native memory the engine's collector does not see.
it("refreshes on every new dictation with the formatters it already made", async () => {
  const day = (n: number) => ({ day_start: 1_766_000_000 + n * 86_400, words: 10 * n, dictations: n, timed: { dictations: n, words: 10 * n, duration_ms: 6000 * n } });
  const entry = (id: number): HistoryEntry => ({
    id, file_name: `parlavo-${id}.wav`, timestamp: 1_766_600_000 + id * 60, saved: false, title: "", transcription_text: `dictation ${id}`,
    post_processed_text: null, post_process_prompt: null, post_process_requested: false, app_context: "fieldapp", duration_ms: 3000,
    audio_available: false, polish_reverted: false, post_process_duration_ms: null,
  });
  let newest = 1;
  bridge.answers.get_dictation_stats = () => ({ daily: Array.from({ length: 7 }, (_, n) => day(n + newest)) }) as unknown as DictationStats;
  bridge.answers.get_history_entries = () => ({ entries: [newest, newest - 1].filter((id) => id > 0).map(entry), has_more: false, total: newest });
  const RealDate = Intl.DateTimeFormat;
  const RealNumber = Intl.NumberFormat;
  let made = 0;
  vi.spyOn(Intl, "DateTimeFormat").mockImplementation(function (...args: ConstructorParameters<typeof RealDate>) { made++; return new RealDate(...args); } as unknown as typeof RealDate);
  vi.spyOn(Intl, "NumberFormat").mockImplementation(function (...args: ConstructorParameters<typeof RealNumber>) { made++; return new RealNumber(...args); } as unknown as typeof RealNumber);
  render(<HomePage />);
  await vi.waitFor(() => expect(screen.getByText("dictation 1")).toBeTruthy());
  const first = made;
  for (newest = 2; newest <= 30; newest++) {
    await act(async () => bridge.deliver("history-update-payload", { action: "added", entry: entry(newest) }));
    await vi.waitFor(() => expect(screen.getByText(`dictation ${newest}`)).toBeTruthy());
  }
  expect(made).toBe(first);
});

describe("rank store answers", () => {
  const status = { counted: true, tier: "top_10", month: "2025-03" };
  it.each([
    ["unsupported", { status: null, unsupported: true, loaded: true }, "unsupported"],
    ["not_signed_in", { status: null, unsupported: false, loaded: true }, "not_signed_in"],
    ["unauthorized", { status: null, unsupported: false, loaded: true }, "unauthorized"],
    ["service_failed", { status, unsupported: false, loaded: true }, "unreachable"],
  ])("an error %s", async (error, state, returned) => {
    const store = createRankStore();
    bridge.answers.rank_status = () => status;
    await store.getState().load();
    bridge.answers.rank_set_counted = () => { throw error; };
    expect(await store.getState().setCounted(false)).toBe(returned);
    expect(store.getState()).toMatchObject(state);
  });
  it("loads again on every gate change, subscribing once", async () => {
    const store = createRankStore();
    bridge.answers.rank_status = () => status;
    await store.getState().load();
    await store.getState().load();
    expect(bridge.subscriptionCount("account-gate-changed")).toBe(1);
    bridge.answers.rank_status = () => ({ ...status, tier: "top_1" });
    bridge.deliver("account-gate-changed", "allowed");
    await vi.waitFor(() => expect(store.getState().status?.tier).toBe("top_1"));
  });
});
