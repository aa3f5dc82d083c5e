// The crash-report dialog's list: sending, skipping, sending the rest
// automatically, and a reload while a send runs.
import { cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CrashReport } from "../src/bindings";
import { CrashDialog } from "../src/main/dialogs/CrashDialog";
import { createCrashState, crashState } from "../src/main/dialogs/crash-reports";
import { toastStore } from "../src/main/toasts";
import { callsOf, until, settingsBridge } from "./settings-fixture";

const report = (id: string, extra: Partial<CrashReport> = {}): CrashReport => ({
  id, kind: "panic", at: "2026-12-01T10:00:00Z", app_version: "1.0.5", message: `boom ${id}`, ...extra,
});

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  crashState.setState({ reports: [], always: false, busy: false, loaded: false });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("crash reports", () => {
  it("a reload during a send drops the sent report by its id, not the first of the new list", async () => {
    const { bridge } = settingsBridge({ crash_reports: "ask" });
    const state = createCrashState();
    state.setState({ reports: [report("a"), report("b")] });
    bridge.answers.crash_report_send = async () => {
      // The core deleted "a" and found "c" meanwhile; the list is read again.
      state.setState({ reports: [report("c"), report("b")] });
      return null;
    };
    await state.getState().send();
    expect(state.getState().reports.map((r) => r.id)).toEqual(["c", "b"]);
  });

  it("three reports with the switch off count down 2 more, 1 more, then none", async () => {
    const { bridge } = settingsBridge({ crash_reports: "ask" });
    bridge.answers.crash_reports_pending = () => [report("a"), report("b"), report("c")];
    bridge.answers.crash_report_send = () => null;
    render(<CrashDialog />);
    await screen.findByText("2 more");
    // Only an answer closes it.
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".schlicht-grund")!);
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await screen.findByText("1 more");
    fireEvent.click(screen.getByRole("button", { name: "Send report" }));
    await until(() => expect(screen.getByText(/boom c/)).toBeTruthy());
    expect(screen.queryByText(/more/)).toBeNull();
    expect(callsOf(bridge, "crash_report_send").map((a) => a.id)).toEqual(["a", "b"]);
  });

  it("switching on sends the rest and stores always; an error label toasts and closes", async () => {
    const { bridge, stored } = settingsBridge({ crash_reports: "ask" });
    bridge.answers.crash_reports_pending = () => [report("a", { thread: "main", location: "x.cpp:3" }), report("b"), report("c")];
    bridge.answers.crash_report_send = () => null;
    render(<CrashDialog />);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText(/Thread: main/)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("switch", { name: "Send reports automatically from now on" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Send report" }));
    await until(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(stored().crash_reports).toBe("always");
    expect(callsOf(bridge, "crash_report_send").map((a) => a.id)).toEqual(["a", "b", "c"]);
  });

  it("an error label shows its text and closes until the next pending report", async () => {
    const { bridge } = settingsBridge({ crash_reports: "ask" });
    bridge.answers.crash_reports_pending = () => [report("a")];
    bridge.answers.crash_report_send = () => Promise.reject("unreachable");
    render(<CrashDialog />);
    fireEvent.click(await screen.findByRole("button", { name: "Send report" }));
    await until(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["Parlavo could not reach the server. The report stays on this device."]);
    bridge.deliver("crash-report-pending", null);
    await screen.findByRole("dialog");
  });

  it("is not shown unless the setting asks", async () => {
    const { bridge } = settingsBridge({ crash_reports: "never" });
    bridge.answers.crash_reports_pending = () => [report("a")];
    render(<CrashDialog />);
    await until(() => expect(callsOf(bridge, "crash_reports_pending")).toHaveLength(1));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
