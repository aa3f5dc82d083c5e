// The statistics page's calculations: the chart's first drawn day, bar
// heights, busiest hours, app shares, the streak range and when the rank
// belongs to the month shown.
import type { AppDictationStat, DailyDictationStat, MonthlyDictationStat, RankStatus } from "../../../bindings";
import { isRankTier } from "../../stores/rank";

export { speakingRate } from "../home/figures";

// The index of the chart day holding `since` (the first day when `since`
// lies before the window); null on an empty history.
export function firstDrawnDay(daily: DailyDictationStat[], since: number | null): number | null {
  if (since === null || daily.length === 0) return null;
  for (let i = 0; i < daily.length - 1; i++) if (daily[i + 1]!.day_start > since) return i;
  return daily.length - 1;
}

export const CHART_HEIGHT = 170;

// A day with words: at least 4 px of the plot; a day without: a flat 2 px.
export function chartBarHeight(words: number, top: number): number {
  if (words <= 0) return 2;
  return Math.max(4, Math.round((CHART_HEIGHT * words) / Math.max(1, top)));
}

export type HourRun = { from: number; to: number; sum: number };

// Runs of hours with at least half the peak's count; the two largest runs
// (the earlier on a tie), in the order of the day.
export function busiestHours(hours: number[]): HourRun[] {
  const peak = Math.max(0, ...hours);
  if (peak <= 0) return [];
  const runs: HourRun[] = [];
  let open: HourRun | null = null;
  hours.forEach((count, hour) => {
    if (count * 2 >= peak) {
      if (open) {
        open.to = hour + 1;
        open.sum += count;
      } else {
        open = { from: hour, to: hour + 1, sum: count };
        runs.push(open);
      }
    } else {
      open = null;
    }
  });
  const kept = runs
    .map((run, index) => ({ run, index }))
    .sort((a, b) => b.run.sum - a.run.sum || a.index - b.index)
    .slice(0, 2)
    .map((x) => x.run);
  return kept.sort((a, b) => a.from - b.from);
}

export type AppShare = { app: string | null; words: number; percent: number };

// The five largest apps and the rest as one row (app null), with whole
// percentages that add up to 100 by the largest-remainder method.
export function appShares(apps: AppDictationStat[]): AppShare[] {
  const counted = apps.filter((a) => a.words > 0);
  const rows: { app: string | null; words: number }[] = counted.slice(0, 5).map((a) => ({ app: a.app, words: a.words }));
  const rest = counted.slice(5).reduce((sum, a) => sum + a.words, 0);
  if (rest > 0) rows.push({ app: null, words: rest });
  const total = rows.reduce((sum, r) => sum + r.words, 0);
  if (total <= 0) return rows.map((r) => ({ ...r, percent: 0 }));
  const exact = rows.map((r) => (r.words / total) * 100);
  const percent = exact.map(Math.floor);
  let missing = 100 - percent.reduce((a, b) => a + b, 0);
  const order = rows
    .map((r, i) => ({ i, remainder: exact[i]! - percent[i]!, words: r.words }))
    .sort((a, b) => (Math.abs(a.remainder - b.remainder) <= 1e-9 ? b.words - a.words : b.remainder - a.remainder) || a.i - b.i);
  for (const { i } of order) {
    if (missing <= 0) break;
    percent[i]! += 1;
    missing -= 1;
  }
  return rows.map((r, i) => ({ ...r, percent: percent[i]! }));
}

// "YYYY-MM" of a local month start.
export function localMonthKey(monthStart: number): string {
  const d = new Date(monthStart * 1000);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
}

// "YYYY-MM" of a moment in UTC, as the service names its months.
export function utcMonthKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${String(d.getUTCMonth() + 1).padStart(2, "0")}`;
}

// The rank shows only on the newest month, with one of the five tiers, and
// only while it is the service's current month. The service counts by UTC
// month, which around midnight on the first is not the local month: the
// rank is compared with the UTC month and labelled with its own month.
export function rankForMonth(status: RankStatus | null, months: MonthlyDictationStat[], chosen: MonthlyDictationStat, nowMs: number): RankStatus | null {
  if (!status || months[months.length - 1] !== chosen) return null;
  if (!isRankTier(status.tier)) return null;
  return status.month === utcMonthKey(nowMs) ? status : null;
}

// The long month name of "YYYY-MM", or null when it does not read so.
export function monthOfKey(key: string): Date | null {
  const m = /^(\d{4})-(\d{2})$/.exec(key);
  if (!m) return null;
  const month = Number(m[2]);
  if (month < 1 || month > 12) return null;
  return new Date(Number(m[1]), month - 1, 15);
}
