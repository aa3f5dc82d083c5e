// The frame's own rules: toasts, window error reports and the debug switch.
import { afterEach, describe, expect, it, vi } from "vitest";
import { isDebugSwitch } from "../src/main/Root";
import { TOAST_DURATION_MS, toast, toastStore } from "../src/main/toasts";
import { describeError, errorEventReport } from "../src/main/window-errors";

afterEach(() => {
  vi.useRealTimers();
  toastStore.setState({ toasts: [] });
});

describe("toasts", () => {
  it("the newest three show, each for its time", () => {
    vi.useFakeTimers();
    for (const title of ["a", "b", "c", "d"]) toast(title);
    toast.error("long", { durationMs: 10000 });
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["c", "d", "long"]);
    vi.advanceTimersByTime(TOAST_DURATION_MS - 1);
    expect(toastStore.getState().toasts).toHaveLength(3);
    vi.advanceTimersByTime(1);
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["long"]);
    vi.advanceTimersByTime(10000 - TOAST_DURATION_MS);
    expect(toastStore.getState().toasts).toEqual([]);
  });
});

describe("window error reports", () => {
  it.each<[string, ErrorEventInit, { message: string; source: string | null }]>([
    ["an error object with its file", { error: new TypeError("x is undefined"), message: "Uncaught TypeError: x is undefined", filename: "http://a/main.js", lineno: 12 },
      { message: "TypeError: x is undefined", source: "http://a/main.js:12" }],
    ["a thrown text without file", { error: "boom", message: "Uncaught boom" }, { message: "Uncaught boom", source: null }],
  ])("%s", (_, init, expected) => {
    expect(errorEventReport(new ErrorEvent("error", init))).toEqual(expected);
  });

  it.each([[new Error("x"), "Error: x"], ["no", "no"], [undefined, "undefined"]])("reason %s", (reason, text) => {
    expect(describeError(reason)).toBe(text);
  });
});

describe("debug switch", () => {
  it.each<[KeyboardEventInit, boolean]>([
    [{ key: "D", ctrlKey: true, shiftKey: true }, true],
    [{ key: "d", metaKey: true, shiftKey: true }, true],
    [{ key: "D", shiftKey: true }, false],
    [{ key: "d", ctrlKey: true }, false],
    [{ key: "e", ctrlKey: true, shiftKey: true }, false],
  ])("%j → %s", (init, expected) => {
    expect(isDebugSwitch(new KeyboardEvent("keydown", init))).toBe(expected);
  });
});
