// The microphone-access step against a scripted bridge: waiting after the
// request, a refusal seen on focus, a grant, and three failed checks.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../src/lib/language";
import { MicrophoneAccessStep } from "../src/main/pages/guide/MicrophoneAccessStep";
import { toastStore } from "../src/main/toasts";
import { FakeBridge } from "./fake-bridge";

let bridge: FakeBridge;
let access: "allowed" | "denied" | "fail";
beforeEach(async () => {
  await i18n.changeLanguage("en");
  vi.useFakeTimers({ shouldAdvanceTime: true });
  bridge = new FakeBridge().install();
  bridge.answers["plugin:app|version"] = () => "1.0.5";
  bridge.answers.open_microphone_privacy_settings = () => null;
  access = "denied";
  bridge.answers.get_windows_microphone_permission_status = () => {
    if (access === "fail") throw new Error("no answer");
    return { supported: true, overall_access: access, device_access: access, app_access: access, desktop_app_access: access };
  };
  toastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const advance = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const checks = () => bridge.calls.filter((c) => c.cmd === "get_windows_microphone_permission_status").length;

// Clicks the request and waits until the step checks: its timed checks and
// its focus listener start together, in an effect that runs after the page
// is drawn, so the waiting text shows before they exist.
async function request() {
  const listen = vi.spyOn(window, "addEventListener");
  fireEvent.click(screen.getByRole("button", { name: "Open sound settings" }));
  await screen.findByText("Parlavo is waiting for the system");
  await vi.waitFor(() => expect(listen).toHaveBeenCalledWith("focus", expect.any(Function)));
}

describe("microphone-access step", () => {
  it("asks nothing before the request; a refusal seen on focus shows it, a grant moves on once", async () => {
    const onGranted = vi.fn();
    render(<MicrophoneAccessStep onGranted={onGranted} />);
    await advance(3000);
    expect(checks()).toBe(0);
    await request();
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    await screen.findByRole("heading", { name: "No access to the microphone" });
    access = "allowed";
    await advance(1000);
    await advance(3000);
    expect(onGranted).toHaveBeenCalledOnce();
  });

  it("three failed checks in a row give one toast and stop the timed checks", async () => {
    access = "fail";
    render(<MicrophoneAccessStep onGranted={vi.fn()} />);
    await request();
    await advance(3000);
    expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["Parlavo could not check the permission. Try again."]);
    const stopped = checks();
    await advance(3000);
    expect(checks()).toBe(stopped);
  });
});
