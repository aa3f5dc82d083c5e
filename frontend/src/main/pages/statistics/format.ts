// Dates, months and hours as the statistics page writes them, in the
// interface language.
import type { Streak } from "../../../bindings";
import type { HourRun } from "./calc";
import { dateFormat } from "../../../lib/formatters";

type Translate = (key: string, values?: Record<string, unknown>) => string;

const date = (seconds: number) => new Date(seconds * 1000);

export const longMonth = (lang: string, when: Date) => dateFormat(lang, { month: "long" }).format(when);
export const dayAndMonth = (lang: string, seconds: number) =>
  dateFormat(lang, { day: "numeric", month: "long" }).format(date(seconds));
export const shortWeekday = (lang: string, seconds: number) =>
  dateFormat(lang, { weekday: "short" }).format(date(seconds)).replace(/\.$/, "");

// The day number alone, with the full stop where the language writes one.
export function dayNumber(lang: string, seconds: number): string {
  const parts = dateFormat(lang, { day: "numeric", month: "long" }).formatToParts(date(seconds));
  const at = parts.findIndex((p) => p.type === "day");
  const next = parts[at + 1];
  return parts[at]!.value + (next?.type === "literal" && next.value.startsWith(".") ? "." : "");
}

const dayBeforeMonth = (lang: string) => {
  const parts = dateFormat(lang, { day: "numeric", month: "long" }).formatToParts(new Date(2025, 2, 3));
  return parts.findIndex((p) => p.type === "day") < parts.findIndex((p) => p.type === "month");
};

// "March 3 to 7", "3. bis 7. März"; both dates in full across months.
export function streakRange(lang: string, t: Translate, streak: Pick<Streak, "from" | "to">): string {
  const from = date(streak.from);
  const to = date(streak.to);
  const sameMonth = from.getFullYear() === to.getFullYear() && from.getMonth() === to.getMonth();
  if (!sameMonth) return t("stats.streakRange", { from: dayAndMonth(lang, streak.from), to: dayAndMonth(lang, streak.to) });
  if (dayBeforeMonth(lang)) return t("stats.streakRange", { from: dayNumber(lang, streak.from), to: dayAndMonth(lang, streak.to) });
  return t("stats.streakRange", { from: dayAndMonth(lang, streak.from), to: dayNumber(lang, streak.to) });
}

export function hoursText(t: Translate, runs: HourRun[]): string | null {
  if (runs.length === 0) return null;
  if (runs.length === 1) return t("stats.timesValue", { from: runs[0]!.from, to: runs[0]!.to });
  const [a, b] = runs.map((r) => t("stats.timesRange", { from: r.from, to: r.to }));
  return t("stats.timesTwo", { a, b });
}

// "Mon, 03/03" / "Mo, 03.03.": the chart column's date.
export function columnDate(lang: string, seconds: number): string {
  const dm = dateFormat(lang, { day: "2-digit", month: "2-digit" }).format(date(seconds));
  return `${shortWeekday(lang, seconds)}, ${dm}`;
}
