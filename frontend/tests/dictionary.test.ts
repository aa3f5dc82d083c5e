// The dictionary page's calculations: the entry list, its order and
// duplicates, the checks before a write, the revisions and the composed texts.
import { describe, expect, it } from "vitest";
import type { AppSettings } from "../src/bindings";
import { buildEntries, cleanText, fieldProblem, isDuplicate, overrideMap, shownEntries, usageMap, visibleRows } from "../src/main/pages/dictionary/entries";
import { previewRows } from "../src/main/pages/dictionary/ImportPreview";
import { revisionOfReplacements, revisionOfShared, revisionOfWords } from "../src/main/pages/dictionary/list-writes";
import { peopleText, sharedErrorText, syncResultText } from "../src/main/pages/dictionary/texts";

// SHA-256 in lower-case hex, as the core names a list's revision.
async function sha(text: string) {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

describe("typed entries", () => {
  it.each([
    ["  O'Neill  ", "O'Neill"],
    ['a <b> "c"', 'a <b> "c"'],
    ["don't\t  stop\n now", "don't stop now"],
  ])("%j is cleaned to %j", (typed, cleaned) => expect(cleanText(typed)).toBe(cleaned));

  it.each<[string, ReturnType<typeof fieldProblem>]>([
    ["x".repeat(80), null],
    ["x".repeat(81), "tooLong"],
    ["a ${b}", "invalid"],
    ["a\u0001b", "invalid"],
    ["O'Neill <GmbH>", null],
  ])("the core's rules on %j: %s", (text, problem) => expect(fieldProblem(text)).toBe(problem));

  const lists = { words: ["Zug", "O'Neill"], replacements: [{ spoken: "aka", written: "also known as" }] };
  it.each<[string, string, string, boolean]>([
    ["a word differing in case is new", "zug", "", false],
    ["the same word is a duplicate", "Zug", "", true],
    ["a spoken form differing in case is a duplicate", "AKA", "x", true],
    ["a replacement with a word's spoken form is new", "Zug", "Bahn", false],
  ])("%s", (_, spoken, written, duplicate) => expect(isDuplicate(lists, spoken, written)).toBe(duplicate));

  it("an edited entry that keeps its kind is not its own duplicate", () => {
    expect(isDuplicate(lists, "Aka", "x", { art: "ersetzung", index: 0 })).toBe(false);
    expect(isDuplicate(lists, "Aka", "x", { art: "wort", index: 0 })).toBe(true);
  });
});

describe("the entry list", () => {
  const settings: AppSettings = {
    custom_words: ["Zug", "Bahn"],
    dictionary_replacements: [
      { spoken: "aka", written: "also known as", learned: false, source: { kind: "learned" } },
      { spoken: "btw", written: "by the way" },
    ],
    shared_dictionaries: [
      { id: "7", name: "Team", role: "member", words: ["Gleis"], replacements: [{ spoken: "btw", written: "BTW" }], mine: [{ kind: "word", spoken: "Gleis" }] },
    ],
  };
  const entries = buildEntries(settings, usageMap([{ word: "Bahn", applied: 3 }, { word: "BTW", applied: 3 }]), overrideMap([{ dictionary: "7", spoken: ["btw"] }]));

  it("marks learned, own, changeable and overridden entries", () => {
    const pick = (id: string) => entries.find((e) => e.id === id)!;
    expect(pick("eigen:ersetzung:0")).toMatchObject({ gelernt: true, darfAendern: true });
    expect(pick("7:wort:0")).toMatchObject({ vonDir: true, darfAendern: true, buchName: "Team" });
    expect(pick("7:ersetzung:0")).toMatchObject({ vonDir: false, darfAendern: false, ueberstimmt: true, angewendet: 3 });
  });

  it("sorts by usage, then later entries first, and filters by tab", () => {
    expect(shownEntries(entries, "alle").map((e) => e.id)).toEqual([
      "7:ersetzung:0", "eigen:wort:1", "7:wort:0", "eigen:ersetzung:1", "eigen:ersetzung:0", "eigen:wort:0",
    ]);
    expect(shownEntries(entries, "eigene").every((e) => e.buch === undefined)).toBe(true);
    expect(shownEntries(entries, "buch:7").map((e) => e.id)).toEqual(["7:ersetzung:0", "7:wort:0"]);
  });

  it("collapsed, shows nine rows plus the one being edited", () => {
    const many = buildEntries({ custom_words: Array.from({ length: 12 }, (_, i) => `w${i}`) }, new Map(), new Map());
    const shown = shownEntries(many, "alle");
    expect(visibleRows(shown, false, null)).toHaveLength(9);
    expect(visibleRows(shown, false, shown[11].id).at(-1)).toBe(shown[11]);
    expect(visibleRows(shown, true, null)).toHaveLength(12);
  });
});

describe("list revisions match the core's compact form", () => {
  it("of words, replacements and a shared dictionary's lists", async () => {
    expect(await revisionOfWords(["Zug", "Bahn"])).toBe(await sha('["Zug","Bahn"]'));
    expect(await revisionOfWords(["tab\there", "O'Neill"])).toBe(await sha('["tab\\there","O\'Neill"]'));
    expect(await revisionOfReplacements([{ spoken: "a", written: "b" }])).toBe(
      await sha('[{"spoken":"a","written":"b","learned":false,"source":{"kind":"manual"}}]'),
    );
    expect(await revisionOfShared({ words: ["x"], replacements: [{ spoken: "a", written: "b", learned: true, source: { kind: "imported", file: "f.txt" } }] })).toBe(
      await sha('{"words":["x"],"replacements":[{"spoken":"a","written":"b","learned":true,"source":{"kind":"imported","file":"f.txt"}}]}'),
    );
  });
});

describe("texts", () => {
  it.each([
    [{ added: 2, removed: 1, total: 9 }, "2 entries arrived from other devices. 1 entry removed, it was deleted elsewhere."],
    [{ added: 1, removed: 0, total: 9 }, "1 entry arrived from another device."],
    [{ added: 0, removed: 0, total: 9 }, "Everything is up to date."],
  ])("sync result %j", (outcome, text) => expect(syncResultText("dictionary.sync", outcome)).toBe(text));

  const member = (email: string, you = false) => ({ id: email, email, role: "member", you });
  it.each([
    [[member("me@x", true)], null],
    [[member("me@x", true), member("a@x")], "a@x"],
    [[member("a@x"), member("b@x"), member("c@x")], "a@x, b@x and c@x"],
    [[member("me@x", true), ...["a", "b", "c", "d", "e"].map((n) => member(`${n}@x`))], "a@x, b@x, c@x and 2 more"],
  ])("people line %#", (members, text) => expect(peopleText(members)).toBe(text));

  it.each([
    ["owner_stays", {}, "As the owner you cannot leave. You can only dissolve the dictionary."],
    ["unauthorized", {}, "You have to be signed in for that."],
    ["something_new", {}, "The Parlavo server cannot be reached right now. Try again in a few minutes."],
    ["too_many", { too_many: "dictionary.shared.errorFull" }, "This dictionary has no free places left. Remove a member or withdraw an invitation."],
  ])("error text of %s", (label, replace, text) => expect(sharedErrorText(label, replace)).toBe(text));
});

describe("import preview", () => {
  it("merges the three kinds in line order", () => {
    const rows = previewRows({
      file: "words.txt",
      replacements: [{ line: 3, spoken: "a", written: "b" }],
      words: [{ line: 2, word: "Zug" }],
      rejected: [{ line: 1, text: "# header", reason: "notAnEntry", existing: null }, { line: 4, text: "Zug", reason: "alreadyPresent", existing: "Zug" }],
    });
    expect(rows.map((r) => `${r.line}:${r.kind}`)).toEqual(["1:rejected", "2:word", "3:replacement", "4:rejected"]);
  });
});
