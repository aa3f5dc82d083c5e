// The statistics page's calculations, in a zone east of UTC so that local
// and UTC months differ around midnight on the first.
declare const process: { env: Record<string, string | undefined> };
process.env.TZ = "Europe/Berlin";
import { describe, expect, it } from "vitest";
import type { DailyDictationStat, MonthlyDictationStat, RankStatus } from "../src/bindings";
import { appShares, busiestHours, chartBarHeight, firstDrawnDay, rankForMonth } from "../src/main/pages/statistics/calc";

const local = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;
const month = (y: number, m: number): MonthlyDictationStat => ({
  month_start: local(y, m, 1), dictations: 0, words: 0, timed: { dictations: 0, words: 0, duration_ms: 0 },
  hours: Array(24).fill(0), groups: [], apps: [], polished_words_changed: 0, streak: null,
});

describe("rank on the statistics page", () => {
  const months = [month(2025, 1), month(2025, 2), month(2025, 3)];
  const rank = (m: string, tier: string | null = "top_10"): RankStatus => ({ counted: true, tier, month: m });
  it.each([
    // 1 March 00:30 in Berlin is still February in UTC, where the service counts.
    ["just after local midnight on the first", rank("2025-02"), local(2025, 3, 1, 0, 30) * 1000, months[2], "2025-02"],
    ["in the middle of the month", rank("2025-03"), local(2025, 3, 15, 12) * 1000, months[2], "2025-03"],
    ["a rank of an older UTC month", rank("2025-01"), local(2025, 3, 15, 12) * 1000, months[2], null],
    ["an older month chosen", rank("2025-03"), local(2025, 3, 15, 12) * 1000, months[1], null],
    ["no tier", rank("2025-03", null), local(2025, 3, 15, 12) * 1000, months[2], null],
    ["an unknown tier", rank("2025-03", "top_5"), local(2025, 3, 15, 12) * 1000, months[2], null],
  ])("%s", (_, status, now, chosen, shownMonth) => {
    expect(rankForMonth(status, months, chosen!, now)?.month ?? null).toBe(shownMonth);
  });
});

describe("busiest hours", () => {
  const at = (counts: Record<number, number>) => Array.from({ length: 24 }, (_, h) => counts[h] ?? 0);
  it.each([
    ["no dictation", at({}), []],
    ["a dip below half the peak splits the runs", at({ 8: 2, 9: 4, 10: 1, 14: 4 }), [[8, 10], [14, 15]]],
    ["the two largest of three runs, in the order of the day", at({ 6: 4, 12: 3, 13: 3, 20: 4, 21: 4 }), [[12, 14], [20, 22]]],
    ["on equal sums the earlier run is kept", at({ 3: 4, 9: 4, 15: 4 }), [[3, 4], [9, 10]]],
    ["a run through the last hour ends at 24", at({ 22: 3, 23: 5 }), [[22, 24]]],
    ["exactly half the peak still belongs to a run", at({ 10: 2, 11: 4 }), [[10, 12]]],
  ])("%s", (_, hours, runs) => {
    expect(busiestHours(hours).map((r) => [r.from, r.to])).toEqual(runs);
  });
});

describe("app shares by the largest remainder", () => {
  const apps = (...words: number[]) => words.map((w, i) => ({ app: `app${i + 1}`, dictations: 1, words: w }));
  it.each([
    ["three equal apps: the first in list order takes the extra point", apps(1, 1, 1), [34, 33, 33]],
    ["the largest remainder first", apps(2, 1), [67, 33]],
    ["equal remainders: more words go first", apps(1, 5, 2), [12, 63, 25]],
    ["apps without words are dropped", apps(3, 0, 1), [75, 25]],
  ])("%s", (_, list, percents) => {
    const rows = appShares(list);
    expect(rows.reduce((s, r) => s + r.percent, 0)).toBe(100);
    expect(rows.map((r) => r.percent)).toEqual(percents);
  });
  it("folds every app after the fifth into one row", () => {
    const rows = appShares(apps(7, 6, 5, 4, 3, 2, 1));
    expect(rows.map((r) => [r.app, r.words])).toEqual([["app1", 7], ["app2", 6], ["app3", 5], ["app4", 4], ["app5", 3], [null, 3]]);
  });
  it("gives 0 to every row of a month without words", () => {
    expect(appShares(apps(0, 0))).toEqual([]);
  });
});

describe("the 14-day chart", () => {
  const days = Array.from({ length: 14 }, (_, i): DailyDictationStat => ({
    day_start: local(2025, 3, 2 + i), words: 0, dictations: 0, timed: { dictations: 0, words: 0, duration_ms: 0 },
  }));
  it.each([
    ["an empty history draws nothing", null, null],
    ["a history from before the window draws every day", local(2025, 2, 10, 9), 0],
    ["a history beginning on the 10th leaves the 2nd to the 9th blank", local(2025, 3, 10, 14), 8],
    ["a history beginning today draws today alone", local(2025, 3, 15, 8), 13],
  ])("%s", (_, since, first) => {
    expect(firstDrawnDay(days, since)).toBe(first);
  });
  it.each([
    [0, 100, 2], [1, 1000, 4], [50, 100, 85], [100, 100, 170], [1, 1, 170],
  ])("%i words of a top of %i: %i px", (words, top, height) => {
    expect(chartBarHeight(words, top)).toBe(height);
  });
});
