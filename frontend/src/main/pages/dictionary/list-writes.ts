// Whole-list writes that cannot drop what landed meanwhile: each write names
// the revision of the copy it was made from, and when the core refuses it as
// stale the page reads the lists again and applies its change anew, finding
// entries by value.
import type { Result, SpokenReplacement, TextSnippet } from "../../../bindings";
import { commands } from "../../../lib/runtime";
import { settingsStore } from "../../stores/settings";
import type { Lists } from "./entries";

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

// The core's compact form of a replacement, every field in its order.
function compact(r: SpokenReplacement) {
  const source = r.source ?? { kind: "manual" };
  return { spoken: r.spoken, written: r.written, learned: r.learned ?? false, source };
}

export const revisionOfWords = (words: string[]) => sha256Hex(JSON.stringify(words));
export const revisionOfReplacements = (list: SpokenReplacement[]) => sha256Hex(JSON.stringify(list.map(compact)));
export const revisionOfShared = (lists: Lists) =>
  sha256Hex(JSON.stringify({ words: lists.words, replacements: lists.replacements.map(compact) }));

type Answer = Result<null, string>;
const ATTEMPTS = 3;

// `edit` gets the lists as now stored and returns the lists to write, or
// null when there is nothing left to change.
async function writeFresh<T>(read: () => T, edit: (current: T) => T | null, send: (next: T, current: T) => Promise<Answer>): Promise<Answer> {
  let answer: Answer = { status: "ok", data: null };
  for (let attempt = 0; attempt < ATTEMPTS; attempt++) {
    const current = read();
    const next = edit(current);
    if (next === null) return { status: "ok", data: null };
    answer = await send(next, current);
    if (answer.status === "ok" || answer.error !== "stale_list") return answer;
    await settingsStore.getState().refreshSettings();
  }
  return answer;
}

const settings = () => settingsStore.getState().settings;

export function writeWords(edit: (words: string[]) => string[] | null): Promise<Answer> {
  return writeFresh(() => settings()?.custom_words ?? [], edit, async (next, current) =>
    commands.updateCustomWords(next, await revisionOfWords(current)),
  );
}

export function writeReplacements(edit: (list: SpokenReplacement[]) => SpokenReplacement[] | null): Promise<Answer> {
  return writeFresh(() => settings()?.dictionary_replacements ?? [], edit, async (next, current) =>
    commands.updateDictionaryReplacements(next, await revisionOfReplacements(current)),
  );
}

export function writeShared(id: string, edit: (lists: Lists) => Lists | null): Promise<Answer> {
  const read = (): Lists | null => {
    const book = settings()?.shared_dictionaries?.find((b) => b.id === id);
    return book ? { words: book.words ?? [], replacements: book.replacements ?? [] } : null;
  };
  return writeFresh(read, (current) => (current ? edit(current) : null), async (next, current) =>
    commands.setSharedDictionaryEntries(id, next!.words, next!.replacements, await revisionOfShared(current!)),
  ).then((answer) => (read() === null && answer.status === "ok" ? { status: "error", error: "no_such_dictionary" } : answer));
}

// Value-based edits: each finds its entry by its content, so it applies to
// a list that changed since the page drew it.
export const appendWord = (word: string) => (words: string[]) => (words.includes(word) ? null : [...words, word]);
export const dropWord = (word: string) => (words: string[]) => (words.includes(word) ? words.filter((w) => w !== word) : null);
export const renameWord = (from: string, to: string) => (words: string[]) => {
  const at = words.indexOf(from);
  if (at < 0) return words.includes(to) ? null : [...words, to];
  return words.map((w, i) => (i === at ? to : w));
};

const same = (r: SpokenReplacement, spoken: string, written: string) => r.spoken === spoken && r.written === written;
export const appendReplacement = (spoken: string, written: string) => (list: SpokenReplacement[]) =>
  list.some((r) => same(r, spoken, written)) ? null : [...list, { spoken, written, learned: false }];
export const dropReplacement = (spoken: string, written: string) => (list: SpokenReplacement[]) =>
  list.some((r) => same(r, spoken, written)) ? list.filter((r) => !same(r, spoken, written)) : null;
export const changeReplacement = (from: { spoken: string; written: string }, spoken: string, written: string) => (list: SpokenReplacement[]) => {
  const at = list.findIndex((r) => same(r, from.spoken, from.written));
  if (at < 0) return appendReplacement(spoken, written)(list);
  return list.map((r, i) => (i === at ? { ...r, spoken, written } : r));
};

export const revisionOfSnippets = (list: TextSnippet[]) => sha256Hex(JSON.stringify(list.map((s) => ({ spoken: s.spoken, written: s.written }))));

export function writeSnippets(edit: (list: TextSnippet[]) => TextSnippet[] | null): Promise<Answer> {
  return writeFresh(() => settings()?.dictionary_snippets ?? [], edit, async (next, current) =>
    commands.updateDictionarySnippets(next, await revisionOfSnippets(current)),
  );
}
