import { describe, expect, it } from "vitest";
// @ts-expect-error: a plain script without type declarations
import { check, readKeyList } from "../tools/check-texts.mjs";
import keyListText from "../tools/text-keys.txt?raw";
import en from "../locales/en/translation.json";
import de from "../locales/de/translation.json";

describe("text checker", () => {
  it("finds no problem in the shipped catalogues", () => {
    const report = check({ en, de }, readKeyList(keyListText));
    expect(report.problems).toEqual([]);
    expect(report.listed).toBe(1012);
    expect(report.keys.en).toBe(report.keys.de);
  });

  it("reports keys of one language, differing placeholders, lone plural forms, empty texts and non-texts", () => {
    const report = check({
      en: { a: { only: "x", ph: "{{device}} at {{percent}} %", items_one: "one", blank: " " }, b: 3 },
      de: { a: { ph: "{{device}} bei {{prozent}} %", items_one: "eins", blank: "leer" } },
    });
    expect([...report.problems].sort()).toEqual([
      "a.blank: empty in en",
      "a.items_one: plural form without a.items_other",
      "a.only: only in en",
      "a.ph: placeholders differ (en: {device,percent}, de: {device,prozent})",
      "en: b: not a text",
    ]);
  });

  it("holds the catalogues to the key list: a key outside it is a problem, a listed key without a text is counted", () => {
    const report = check({ en: { a: { x: "x", typo: "t" } }, de: { a: { x: "x", typo: "t" } } }, ["a.x", "a.y"]);
    expect(report.problems).toEqual(["a.typo: not in the key list"]);
    expect(report.missing).toEqual(["a.y"]);
  });
});
