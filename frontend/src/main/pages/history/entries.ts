// What the history shows of an entry, and how entries are searched, grouped
// by local day and named when exported. Shared with the home page.
import type { HistoryEntry } from "../../../bindings";

const blank = (text: string | null | undefined) => !text || text.trim() === "";

// The raw text when the user went back to it; else the cleaned-up text,
// unless that came back empty.
export function shownText(entry: Pick<HistoryEntry, "transcription_text" | "post_processed_text" | "polish_reverted">): string {
  if (entry.polish_reverted) return entry.transcription_text;
  return blank(entry.post_processed_text) ? entry.transcription_text : entry.post_processed_text!;
}

export const isFailed = (entry: HistoryEntry) => blank(shownText(entry));
export const hasPolished = (entry: HistoryEntry) => !blank(entry.post_processed_text);

// Whitespace-separated pieces holding at least one letter or digit.
export function wordCount(text: string): number {
  return text.split(/\s+/u).filter((piece) => /[\p{L}\p{N}]/u.test(piece)).length;
}

const two = (n: number) => String(n).padStart(2, "0");

export function dayKey(timestamp: number): string {
  const d = new Date(timestamp * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// parlavo-YYYY-MM-DD-HHMM.wav in local time.
export function exportFileName(timestamp: number): string {
  const d = new Date(timestamp * 1000);
  return `parlavo-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}.wav`;
}

export function searchEntries(entries: HistoryEntry[], search: string): HistoryEntry[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return entries;
  return entries.filter((entry) => shownText(entry).toLowerCase().includes(needle));
}

export type DayGroup = { key: string; timestamp: number; entries: HistoryEntry[]; words: number };

// Consecutive entries of one local day form a group.
export function groupByDay(entries: HistoryEntry[]): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const key = dayKey(entry.timestamp);
    const words = wordCount(shownText(entry));
    const last = groups[groups.length - 1];
    if (last && last.key === key) {
      last.entries.push(entry);
      last.words += words;
    } else {
      groups.push({ key, timestamp: entry.timestamp, entries: [entry], words });
    }
  }
  return groups;
}

const midnight = (ms: number) => {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
};

// Whole local days from the group's day to today (0 today, 1 yesterday,
// negative for a day after today).
export function daysAgo(timestamp: number, nowMs: number): number {
  return Math.round((midnight(nowMs) - midnight(timestamp * 1000)) / 86_400_000);
}

// m:ss, or h:mm:ss from one hour on.
export function formatPlayTime(seconds: number | null | undefined): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? (seconds as number) : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
