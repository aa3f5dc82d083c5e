// The frame's dialogs take turns: one at a time, the crash report before
// the release notes before an update, whatever answers first.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CrashReport } from "../src/bindings";
import { CrashDialog } from "../src/main/dialogs/CrashDialog";
import { crashState } from "../src/main/dialogs/crash-reports";
import { UpdateDialog } from "../src/main/dialogs/UpdateDialog";
import { updaterStore } from "../src/main/dialogs/updater";
import { turnStore } from "../src/main/dialogs/turns";
import { WhatsNewDialog } from "../src/main/dialogs/WhatsNewDialog";
import { settingsBridge, until } from "./settings-fixture";

const report: CrashReport = { id: "a", kind: "panic", at: "2026-12-01T10:00:00Z", app_version: "1.0.5", message: "boom" };
const note = { version: "0.9.0", markdown: "Text." };
const found = { version: "1.1.0", notes: null };

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  crashState.setState({ reports: [], always: false, busy: false, loaded: false });
  updaterStore.setState({ found: null, known: null, flow: { step: "idle" } });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function frame(crashListDelay: number) {
  const { bridge, stored } = settingsBridge({ crash_reports: "ask", show_whats_new_on_update: true, whats_new_last_seen_version: "0.8.4" });
  bridge.answers["plugin:app|version"] = () => "1.0.5";
  let answerList = () => {};
  bridge.answers.crash_reports_pending = () => (crashListDelay ? new Promise<CrashReport[]>((resolve) => (answerList = () => resolve([report]))) : [report]);
  bridge.answers.crash_report_discard = () => null;
  render(<><UpdateDialog /><WhatsNewDialog notes={[note]} /><CrashDialog /></>);
  return { bridge, stored, answerList: () => answerList() };
}

describe("the frame's dialogs", () => {
  it.each([
    ["the crash list answers first", 0],
    ["the release note is picked first", 1],
  ])("%s: the crash report shows alone, then What's New, then the update", async (_, delay) => {
    const { stored, answerList } = frame(delay);
    if (delay) {
      // The note is known; the crash list is still on its way.
      await until(() => expect(turnStore.getState().wanting).toContain("whatsNew"));
      expect(screen.queryByRole("dialog")).toBeNull();
      answerList();
    }
    const crash = await screen.findByRole("dialog", { name: "Unexpected shutdown" });
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    // An update asked for meanwhile waits too.
    act(() => updaterStore.setState({ found, flow: { step: "available", found } }));
    // Escape belongs to the crash dialog, which cannot be dismissed.
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getAllByRole("dialog")).toEqual([crash]);
    fireEvent.click(within(crash).getByRole("button", { name: "Do not send" }));
    const whatsNew = await screen.findByRole("dialog", { name: "New in Parlavo v0.9.0" });
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    fireEvent.keyDown(window, { key: "Escape" });
    await until(() => expect(screen.queryByRole("dialog", { name: "New in Parlavo v0.9.0" })).toBeNull());
    await screen.findByRole("dialog", { name: "Version 1.1.0 available" });
    expect(whatsNew.isConnected).toBe(false);
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    await until(() => expect(stored().whats_new_last_seen_version).toBe("0.9.0"));
  });

  it("an open dialog stays when one earlier in the order turns up", async () => {
    const { bridge } = settingsBridge({ crash_reports: "ask" });
    bridge.answers.crash_reports_pending = () => [];
    render(<><UpdateDialog /><CrashDialog /></>);
    await until(() => expect(crashState.getState().loaded).toBe(true));
    act(() => updaterStore.setState({ found, flow: { step: "available", found } }));
    await screen.findByRole("dialog", { name: "Version 1.1.0 available" });
    bridge.answers.crash_reports_pending = () => [report];
    bridge.deliver("crash-report-pending", null);
    await until(() => expect(crashState.getState().reports).toHaveLength(1));
    expect(screen.getAllByRole("dialog").map((d) => d.getAttribute("aria-labelledby") && within(d).getByRole("heading").textContent))
      .toEqual(["Version 1.1.0 available"]);
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    await screen.findByRole("dialog", { name: "Unexpected shutdown" });
  });
});
