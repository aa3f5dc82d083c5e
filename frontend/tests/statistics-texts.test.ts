// The statistics page's texts in both languages.
declare const process: { env: Record<string, string | undefined> };
process.env.TZ = "Europe/Berlin";
import { afterEach, describe, expect, it } from "vitest";
import { i18n, t } from "../src/lib/language";
import { hoursText, streakRange } from "../src/main/pages/statistics/format";

afterEach(() => i18n.changeLanguage("en"));
const at = (m: number, d: number) => new Date(2025, m - 1, d, 12).getTime() / 1000;

describe("streak range", () => {
  it.each([
    ["en", at(3, 3), at(3, 7), "March 3 to 7"],
    ["de", at(3, 3), at(3, 7), "3. bis 7. März"],
    ["en", at(2, 27), at(3, 4), "February 27 to March 4"],
    ["de", at(2, 27), at(3, 4), "27. Februar bis 4. März"],
  ])("%s: %s to %s", async (lang, from, to, text) => {
    await i18n.changeLanguage(lang);
    expect(streakRange(lang, t, { from, to })).toBe(text);
  });
});

describe("busiest hours as text", () => {
  it.each([
    ["en", [{ from: 8, to: 10, sum: 6 }], "8:00 to 10:00"],
    ["en", [{ from: 8, to: 10, sum: 6 }, { from: 14, to: 15, sum: 4 }], "8:00 to 10:00 and 14:00 to 15:00"],
    ["de", [{ from: 8, to: 10, sum: 6 }], "8 bis 10 Uhr"],
    ["de", [{ from: 8, to: 10, sum: 6 }, { from: 22, to: 24, sum: 4 }], "8 bis 10 und 22 bis 24 Uhr"],
  ])("%s %j", async (lang, runs, text) => {
    await i18n.changeLanguage(lang);
    expect(hoursText(t, runs)).toBe(text);
  });
});
