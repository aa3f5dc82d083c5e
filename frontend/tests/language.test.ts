import { afterEach, describe, expect, it, vi } from "vitest";
import { i18n, normaliseLanguage, sortedLanguages, syncLanguage, t } from "../src/lib/language";

afterEach(async () => {
  await i18n.changeLanguage("en");
  vi.restoreAllMocks();
});

describe("normaliseLanguage", () => {
  it.each([
    ["de", "de"],
    ["de-CH", "de"],
    ["DE", "de"],
    ["de_DE", "de"],
    ["en_US", "en"],
    ["en-GB", "en"],
    ["fr", null],
    ["", null],
    [null, null],
  ])("%s -> %s", (value, expected) => {
    expect(normaliseLanguage(value)).toBe(expected);
  });
});

describe("syncLanguage", () => {
  const settings = (app_language?: string) => () => Promise.resolve({ status: "ok" as const, data: { app_language } });
  const refusedLocale = () => Promise.reject("Command plugin:os|locale not allowed by ACL");

  it("switches to the stored language and sets lang and dir", async () => {
    await syncLanguage(settings("de_DE"), refusedLocale);
    expect(i18n.language).toBe("de");
    expect(document.documentElement.lang).toBe("de");
    expect(document.documentElement.dir).toBe("ltr");
  });

  it("an unknown language stays English with one warning from the refused locale request", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await syncLanguage(settings("fr"), refusedLocale);
    expect(i18n.language).toBe("en");
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe("Failed to sync language from settings:");
  });
});

describe("lookup", () => {
  it("follows the catalogue's rules", async () => {
    i18n.addResourceBundle("en", "translation", { probe: { items_one: "one item", items_other: "{{count}} items" } }, true, true);
    expect(t("no.such.key")).toBe("no.such.key");
    expect(t("notice.micFallback")).toBe("The recording runs on “{{device}}”.");
    expect(t("probe.items", { count: 0 })).toBe("0 items");
    expect(t("probe.items", { count: 1 })).toBe("one item");
    expect(t("notice.micFallback", { device: "<b>Mic</b> & co" })).toBe("The recording runs on “<b>Mic</b> & co”.");
    expect(t("keys.caps lock")).toBe("Caps Lock");
    await i18n.changeLanguage("de");
    expect(t("keys.caps lock")).toBe("Feststell");
    expect(t("probe.items", { count: 2 })).toBe("2 items");
  });

  it("offers the languages by priority", () => {
    const rows = sortedLanguages([
      { code: "x", name: "Zulu", nativeName: "" },
      { code: "de", name: "German", nativeName: "Deutsch", priority: 2 },
      { code: "y", name: "Basque", nativeName: "" },
      { code: "en", name: "English", nativeName: "English", priority: 1 },
    ]);
    expect(rows.map((r) => r.code)).toEqual(["en", "de", "y", "x"]);
  });
});
