// What the history page makes of its entries: the shown text, search,
// grouping by local day, the export name and the playback clock.
declare const process: { env: Record<string, string | undefined> };
process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "../src/bindings";
import { applyHistoryUpdate } from "../src/main/pages/history/HistoryPage";
import { daysAgo, exportFileName, formatPlayTime, groupByDay, hasPolished, isFailed, searchEntries, shownText, wordCount } from "../src/main/pages/history/entries";

let next = 1;
const entry = (raw: string, polished: string | null = null, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  id: next++, file_name: "", timestamp: 0, saved: false, title: "", transcription_text: raw, post_processed_text: polished,
  post_process_prompt: null, post_process_requested: false, app_context: null, duration_ms: null, audio_available: false,
  polish_reverted: false, post_process_duration_ms: null, ...extra,
});
const local = (y: number, m: number, d: number, h: number, min: number) => new Date(y, m - 1, d, h, min).getTime() / 1000;

describe("shown text", () => {
  it.each([
    ["the cleaned-up text", entry("raw", "Polished."), "Polished.", false, true],
    ["the raw text when reverted", entry("raw", "Polished.", { polish_reverted: true }), "raw", false, true],
    ["the raw text when the clean-up is only whitespace", entry("raw", "  \n"), "raw", false, false],
    ["a failed entry", entry(" ", ""), " ", true, false],
  ])("%s", (_, e, text, failed, polished) => {
    expect([shownText(e), isFailed(e), hasPolished(e)]).toEqual([text, failed, polished]);
  });
});

it.each([
  ["Hello, world!", 2], ["  – 42 — ", 1], ["Grüße aus Köln", 3], ["こんにちは 世界", 2], ["", 0],
])("%j has %i words", (text, count) => expect(wordCount(text)).toBe(count));

it("finds a word written with a capital umlaut from lower case, in the shown text only", () => {
  const hit = entry("raw", "Mehr ÜBER das Projekt");
  const rawOnly = entry("über", "Something else");
  expect(searchEntries([hit, rawOnly], "  über ")).toEqual([hit]);
});

it("splits entries around local midnight into two days", () => {
  const after = entry("after", null, { timestamp: local(2025, 3, 4, 0, 1) });
  const before = entry("before", null, { timestamp: local(2025, 3, 3, 23, 59) });
  const groups = groupByDay([after, before]);
  expect(groups.map((g) => [g.key, g.entries.length, g.words])).toEqual([["2025-03-04", 1, 1], ["2025-03-03", 1, 1]]);
  const now = local(2025, 3, 4, 10, 0) * 1000;
  expect(groups.map((g) => daysAgo(g.timestamp, now))).toEqual([0, 1]);
});

it("counts days across a change to summer time", () => {
  expect(daysAgo(local(2025, 3, 29, 23, 30), local(2025, 3, 31, 0, 30) * 1000)).toBe(2);
});

it("names an export by its local time", () => {
  expect(exportFileName(local(2025, 3, 4, 9, 7))).toBe("parlavo-2025-03-04-0907.wav");
});

it.each([
  [0, "0:00"], [59.6, "1:00"], [61, "1:01"], [3600, "1:00:00"], [3725, "1:02:05"], [-3, "0:00"], [null, "0:00"],
])("plays %s as %s", (seconds, text) => expect(formatPlayTime(seconds)).toBe(text));

describe("history events", () => {
  const listing = () => ({ entries: [entry("b"), entry("a")], total: 40, hasMore: true, loading: false });
  it("puts an added entry on top and counts it", () => {
    const added = entry("new");
    const after = applyHistoryUpdate(listing(), { action: "added", entry: added });
    expect([after.entries[0], after.total]).toEqual([added, 41]);
  });
  it("replaces a loaded entry on update and ignores one not loaded", () => {
    const before = listing();
    const changed = { ...before.entries[1]!, transcription_text: "changed" };
    expect(applyHistoryUpdate(before, { action: "updated", entry: changed }).entries[1]).toBe(changed);
    expect(applyHistoryUpdate(before, { action: "updated", entry: entry("elsewhere") }).entries).toEqual(before.entries);
  });
  it("empties on cleared and leaves deleted and toggled alone", () => {
    expect(applyHistoryUpdate(listing(), { action: "cleared" })).toMatchObject({ entries: [], total: 0 });
    const before = listing();
    expect(applyHistoryUpdate(before, { action: "deleted", id: before.entries[0]!.id })).toBe(before);
  });
});
