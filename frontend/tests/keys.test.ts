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
    expect(formatKeyLabels(binding, t)).toEqual(labels);
  });

  it("the paste label in both languages", async () => {
    expect(pasteKeysLabel(t)).toBe("Ctrl + V");
    await i18n.changeLanguage("de");
    expect(pasteKeysLabel(t)).toBe("Strg + V");
  });
});
