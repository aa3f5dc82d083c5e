// The dictionary page's list: the personal and shared entries as one flat
// list, its filter and order, and the checks a typed entry passes before it
// is written.
import type { AppSettings, CustomWordUsage, SharedDictionary, SharedOverrides, SpokenReplacement } from "../../../bindings";

export const WORD_MAX_CHARS = 50;
// The core's own limit for any field; longer entries it drops silently.
export const FIELD_MAX_CHARS = 80;
export const COLLAPSED_ROWS = 9;

export type EntryKind = "wort" | "ersetzung";
export type Tab = "alle" | "eigene" | `buch:${string}`;

export type Entry = {
  id: string;
  art: EntryKind;
  gesprochen: string;
  geschrieben?: string;
  buch?: string;
  buchName?: string;
  index: number;
  reihenfolge: number;
  angewendet: number;
  gelernt: boolean;
  vonDir: boolean;
  darfAendern: boolean;
  ueberstimmt: boolean;
};

// Trims and collapses each run of white space to one blank. Quotes and
// angle brackets are kept: names like O'Neill are words too, and every
// entry is shown as text.
export function cleanText(text: string): string {
  return text.trim().replace(/\s+/g, " ");
}

const chars = (text: string) => [...text].length;

// Why the core would drop this field, if it would: over 80 characters, a
// control character or a "${" placeholder.
export function fieldProblem(text: string): "tooLong" | "invalid" | null {
  if (chars(text.trim()) > FIELD_MAX_CHARS) return "tooLong";
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f-\u009f]/.test(text) || text.includes("${")) return "invalid";
  return null;
}

export const isLearned = (r: SpokenReplacement) => r.learned === true || r.source?.kind === "learned";
export const isWordTooLong = (spoken: string, written: string) => !written && chars(spoken) > WORD_MAX_CHARS;

export type UsageMap = Map<string, number>;
export const usageMap = (usage: CustomWordUsage[]): UsageMap => new Map(usage.map((u) => [u.word, u.applied]));
export const overrideMap = (overrides: SharedOverrides[]) => new Map(overrides.map((o) => [o.dictionary, new Set(o.spoken)]));

export function buildEntries(settings: AppSettings | null, usage: UsageMap, overrides: Map<string, Set<string>>): Entry[] {
  const out: Entry[] = [];
  let order = 0;
  const count = (key: string) => usage.get(key) ?? 0;
  (settings?.custom_words ?? []).forEach((word, index) =>
    out.push({ id: `eigen:wort:${index}`, art: "wort", gesprochen: word, index, reihenfolge: order++, angewendet: count(word), gelernt: false, vonDir: false, darfAendern: true, ueberstimmt: false }),
  );
  (settings?.dictionary_replacements ?? []).forEach((r, index) =>
    out.push({ id: `eigen:ersetzung:${index}`, art: "ersetzung", gesprochen: r.spoken, geschrieben: r.written, index, reihenfolge: order++, angewendet: count(r.written), gelernt: isLearned(r), vonDir: false, darfAendern: true, ueberstimmt: false }),
  );
  for (const book of settings?.shared_dictionaries ?? []) {
    const owner = book.role === "owner";
    const mine = (kind: string, spoken: string) => (book.mine ?? []).some((k) => k.kind === kind && k.spoken === spoken);
    const overridden = overrides.get(book.id);
    (book.words ?? []).forEach((word, index) => {
      const vonDir = mine("word", word);
      out.push({ id: `${book.id}:wort:${index}`, art: "wort", gesprochen: word, buch: book.id, buchName: book.name, index, reihenfolge: order++, angewendet: count(word), gelernt: false, vonDir, darfAendern: owner || vonDir, ueberstimmt: false });
    });
    (book.replacements ?? []).forEach((r, index) => {
      const vonDir = mine("replacement", r.spoken);
      out.push({ id: `${book.id}:ersetzung:${index}`, art: "ersetzung", gesprochen: r.spoken, geschrieben: r.written, buch: book.id, buchName: book.name, index, reihenfolge: order++, angewendet: count(r.written), gelernt: isLearned(r), vonDir, darfAendern: owner || vonDir, ueberstimmt: overridden?.has(r.spoken) ?? false });
    });
  }
  return out;
}

export const bookOfTab = (tab: Tab) => (tab.startsWith("buch:") ? tab.slice(5) : null);

// The tab's entries, most used first, later entries before earlier ones.
export function shownEntries(entries: Entry[], tab: Tab): Entry[] {
  const book = bookOfTab(tab);
  const kept = entries.filter((e) => (tab === "alle" ? true : tab === "eigene" ? e.buch === undefined : e.buch === book));
  return kept.sort((a, b) => b.angewendet - a.angewendet || b.reihenfolge - a.reihenfolge);
}

// The rows drawn: all when expanded, else the first nine plus the one being
// edited.
export function visibleRows(shown: Entry[], expanded: boolean, editing: string | null): Entry[] {
  if (expanded || shown.length <= COLLAPSED_ROWS) return shown;
  const first = shown.slice(0, COLLAPSED_ROWS);
  const edited = editing ? shown.find((e, i) => i >= COLLAPSED_ROWS && e.id === editing) : undefined;
  return edited ? [...first, edited] : first;
}

export type Lists = { words: string[]; replacements: SpokenReplacement[] };

// The duplicate an entry would make in `lists`: replacement spoken forms
// compare ignoring case, words exactly. `except` leaves the edited entry out.
export function isDuplicate(lists: Lists, spoken: string, written: string, except?: { art: EntryKind; index: number }): boolean {
  if (written) {
    const lower = spoken.toLocaleLowerCase();
    return lists.replacements.some((r, i) => !(except?.art === "ersetzung" && except.index === i) && r.spoken.toLocaleLowerCase() === lower);
  }
  return lists.words.some((w, i) => !(except?.art === "wort" && except.index === i) && w === spoken);
}

export const sharedLists = (book: SharedDictionary): Lists => ({ words: book.words ?? [], replacements: book.replacements ?? [] });
export const personalLists = (s: AppSettings | null): Lists => ({ words: s?.custom_words ?? [], replacements: s?.dictionary_replacements ?? [] });
