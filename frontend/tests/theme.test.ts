import { beforeEach, describe, expect, it, vi } from "vitest";
import { applyTheme, storedTheme, syncThemeFromSettings } from "../src/lib/theme";
import { FakeBridge } from "./fake-bridge";

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  delete document.documentElement.dataset.theme;
  bridge = new FakeBridge().install();
});

function systemDark(dark: boolean) {
  window.matchMedia = ((query: string) => ({ matches: dark && query === "(prefers-color-scheme: dark)", addEventListener() {} })) as never;
}

describe("storedTheme", () => {
  it.each([
    [{ "parlavo.theme": "dark" }, "dark"],
    [{ "parlavo.theme": "blue" }, "system"],
    [{ "zindle.theme": "dark" }, "dark"],
    [{ "parlavo.theme": "light", "zindle.theme": "dark" }, "light"],
    [{}, "system"],
  ])("%j -> %s", (stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(storedTheme()).toBe(expected);
  });
});

describe("applyTheme", () => {
  it("writes data-theme at once, before the window answers", () => {
    bridge.answers["plugin:window|set_theme"] = () => new Promise(() => {});
    systemDark(true);
    applyTheme("system");
    expect(document.documentElement.dataset.theme).toBe("dark");
    applyTheme("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem("parlavo.theme")).toBe("light");
  });

  it("for system, takes the window's theme once it answers", async () => {
    systemDark(false);
    bridge.answers["plugin:window|set_theme"] = () => null;
    let answer!: (theme: string) => void;
    bridge.answers["plugin:window|theme"] = () => new Promise((resolve) => (answer = resolve));
    applyTheme("system");
    expect(document.documentElement.dataset.theme).toBe("light");
    await vi.waitUntil(() => answer !== undefined);
    answer("dark");
    await vi.waitUntil(() => document.documentElement.dataset.theme === "dark");
    expect(bridge.calls.find((c) => c.cmd === "plugin:window|set_theme")?.args).toEqual({ value: null });
  });

  it("the settings' theme is applied; a failed read warns and keeps the theme", async () => {
    bridge.answers["plugin:window|set_theme"] = () => null;
    await syncThemeFromSettings(() => Promise.resolve({ status: "ok", data: { theme: "dark" } }));
    expect(document.documentElement.dataset.theme).toBe("dark");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await syncThemeFromSettings(() => Promise.reject(new Error("bridge gone")));
    expect(warn.mock.calls[0][0]).toBe("Failed to sync theme from settings:");
    expect(document.documentElement.dataset.theme).toBe("dark");
  });
});
