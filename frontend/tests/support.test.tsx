// The support page: its composed texts, and the forms against a scripted
// core that records what a send carries.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../src/bindings";
import { SupportPage } from "../src/main/pages/support/SupportPage";
import { durationText, parseTitle, sendErrorText, systemName, whenLine } from "../src/main/pages/support/support";
import { navigationStore } from "../src/main/stores/navigation";
import { FakeBridge } from "./fake-bridge";

const entry: HistoryEntry = {
  id: 12, file_name: "a.wav", timestamp: 0, saved: false, title: "March 5, 2026 - 12:07 AM",
  transcription_text: "so um the gross value", post_processed_text: "The gross value.", post_process_prompt: null,
  post_process_requested: false, app_context: "Thunderbird", duration_ms: 64_400, audio_available: true,
  polish_reverted: false, post_process_duration_ms: null,
};

describe("texts", () => {
  it.each([
    [{ kind: "windows", version: "10.0.22631" }, "Windows 11"],
    [{ kind: "windows", version: "10.0.19045" }, "Windows 10"],
    [{ kind: "linux", version: "6.1.0-18-amd64", distribution: "Debian GNU/Linux", distribution_version: "12" }, "Debian GNU/Linux 12"],
    [{ kind: "linux", version: "6.8.0", distribution: "Arch Linux", distribution_version: "" }, "Arch Linux"],
    [{ kind: "linux", version: "6.1.0-18-amd64" }, "Linux 6.1.0-18-amd64"],
    [undefined, null],
  ])("system of %j", (os, name) => expect(systemName(os)).toBe(name));

  it("reads the history's titles, 12 AM as midnight and PM adding twelve hours", () => {
    expect(parseTitle("March 5, 2026 - 12:07 AM")).toEqual(new Date(2026, 2, 5, 0, 7));
    expect(parseTitle("march 5, 2026 - 3:07 pm")).toEqual(new Date(2026, 2, 5, 15, 7));
    expect(parseTitle("Dictation 7")).toBeNull();
  });

  it("joins when, app and duration", () => {
    expect(whenLine(entry, new Date(2026, 2, 6, 9, 0))).toBe("Yesterday, 12:07 AM · Thunderbird · 1:04");
    expect(whenLine({ ...entry, title: "Dictation 7", app_context: null, duration_ms: 3_725_000 })).toBe("Dictation 7 · 1:02:05");
    expect(durationText(59_600)).toBe("1:00");
  });

  it.each([
    ["unauthorized", "You have to be signed in for that."],
    ["unsupported", "The service is not taking messages right now. Try again later."],
    ["audio_too_long", "The recording is too long to send along. Switch it off and send the message without it."],
    ["teapot", "The server cannot be reached right now. Try again once you are back online."],
  ])("error text of %s", (label, text) => expect(sendErrorText(label)).toBe(text));
});

let bridge: FakeBridge;
let answers: unknown[];
beforeEach(() => {
  answers = [];
  bridge = new FakeBridge().install();
  bridge.answers = {
    "plugin:app|version": () => "1.0.5",
    account_status: () => ({ signed_in: true, email: "ada@example.org" }),
    send_message: () => {
      const next = answers.shift();
      if (typeof next === "string") throw next;
      return null;
    },
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function opened(kind: "support" | "feedback", dictation: HistoryEntry | null = null) {
  act(() => navigationStore.getState().openSupportWith(kind, dictation));
  render(<SupportPage />);
  await screen.findByText("ada@example.org", { exact: false });
}
const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLTextAreaElement;
const sendButton = () => screen.getByRole("button", { name: "Send" }) as HTMLButtonElement;
const sends = () => bridge.calls.filter((c) => c.cmd === "send_message").map((c) => c.args);

describe("support page", () => {
  it("blanks cannot be sent; 3,950 characters leave 50 in the warning colour", async () => {
    await opened("support");
    fireEvent.input(field("Report a problem"), { target: { value: "   " } });
    expect(sendButton().disabled).toBe(true);
    fireEvent.input(field("Report a problem"), { target: { value: "x".repeat(3950) } });
    const rest = screen.getByText("50 characters left");
    expect(rest.classList.contains("hs-warnung")).toBe(true);
    expect(sendButton().disabled).toBe(false);
  });

  it("each kind keeps its text across switches; feedback never carries the log or the dictation", async () => {
    await opened("support", entry);
    fireEvent.input(field("Report a problem"), { target: { value: "it broke" } });
    await act(async () => { fireEvent.click(screen.getByRole("switch", { name: "Include the log" })); });
    await act(async () => { fireEvent.click(screen.getByRole("button", { name: "Support" })); });
    await act(async () => { fireEvent.click(screen.getByRole("button", { name: /^Give feedback/ })); });
    fireEvent.input(field("Give feedback"), { target: { value: "more themes" } });
    await act(async () => { fireEvent.click(sendButton()); });
    await screen.findByRole("heading", { name: "Feedback sent" });
    expect(sends()).toEqual([{ kind: "feedback", body: "more themes", includeLog: false, dictation: null }]);
    await act(async () => { fireEvent.click(screen.getByRole("button", { name: "Back to Support" })); });
    await act(async () => { fireEvent.click(screen.getByRole("button", { name: /^Report a problem/ })); });
    expect(field("Report a problem").value).toBe("it broke");
    expect(document.querySelector("[data-dictation]")).not.toBeNull();
  });

  it("a problem report carries the dictation and its recording; dictation_gone detaches it for the next try", async () => {
    answers = ["dictation_gone"];
    await opened("support", entry);
    fireEvent.input(field("Report a problem"), { target: { value: " wrong word " } });
    await act(async () => { fireEvent.click(screen.getByRole("switch", { name: "Include the recording" })); });
    await act(async () => { fireEvent.click(sendButton()); });
    await screen.findByRole("alert");
    expect(screen.getByRole("alert").textContent).toBe(sendErrorText("dictation_gone"));
    expect(document.querySelector("[data-dictation]")).toBeNull();
    await vi.waitFor(() => expect(document.activeElement?.textContent).toBe("Send"));
    await act(async () => { fireEvent.click(sendButton()); });
    await screen.findByRole("heading", { name: "Problem sent" });
    expect(sends()).toEqual([
      { kind: "support", body: "wrong word", includeLog: false, dictation: { id: 12, include_audio: true } },
      { kind: "support", body: "wrong word", includeLog: false, dictation: null },
    ]);
  });

  it("a dictation without a recording has no recording switch and sends include_audio false", async () => {
    await opened("support", { ...entry, audio_available: false });
    expect(screen.queryByRole("switch", { name: "Include the recording" })).toBeNull();
    fireEvent.input(field("Report a problem"), { target: { value: "x" } });
    await act(async () => { fireEvent.click(sendButton()); });
    await screen.findByRole("heading", { name: "Problem sent" });
    expect(sends()[0].dictation).toEqual({ id: 12, include_audio: false });
  });
});
