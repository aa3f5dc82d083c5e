import { afterEach, describe, expect, it } from "vitest";
import { formatKeyLabels, pasteKeysLabel } from "../src/lib/keys";
import { i18n, t } from "../src/lib/language";

afterEach(() => i18n.changeLanguage("en"));

describe("formatKeyLabels", () => {
  it.each([
    ["ctrl_left+escape", ["Ctrl", "Esc"]],
    ["shift+f5", ["Shift", "F5"]],
    ["+", []],
    ["", []],
    [" ctrl + shift + space ", ["Ctrl", "Shift", "Space"]],
    ["super_right+a", ["Win", "A"]],
    ["caps lock", ["Caps Lock"]],
    ["page down", ["Page Down"]],
  ])("%j", (binding, labels) => {
    expect(formatKeyLabels(binding, t, "windows")).toEqual(labels);
  });

  // The system's own section first, the shared one for every other key.
  it.each([
    ["linux", "en", "ctrl+super", ["Ctrl", "Super"]],
    ["linux", "de", "ctrl_left+meta+space", ["Strg", "Super", "Leertaste"]],
    ["macos", "en", "ctrl+alt+super+f5", ["Control", "Option", "Cmd", "F5"]],
    ["macos", "de", "shift+space", ["Umschalt", "Leertaste"]],
    ["unknown", "en", "ctrl+super", ["Ctrl", "Win"]],
  ] as const)("%s, %s: %j", async (os, language, binding, labels) => {
    await i18n.changeLanguage(language);
    expect(formatKeyLabels(binding, t, os)).toEqual(labels);
  });

  it("reads the system from the bridge when none is given", () => {
    const holder = window as unknown as { __PARLAVO_IPC__?: unknown };
    holder.__PARLAVO_IPC__ = { os: { kind: "linux" } };
    try {
      expect(formatKeyLabels("super+a", t)).toEqual(["Super", "A"]);
    } finally {
      delete holder.__PARLAVO_IPC__;
    }
  });

  it("the paste label in both languages", async () => {
    expect(pasteKeysLabel(t, "linux")).toBe("Ctrl + V");
    await i18n.changeLanguage("de");
    expect(pasteKeysLabel(t, "linux")).toBe("Strg + V");
  });
});
