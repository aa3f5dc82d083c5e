// The sign-in screen against a scripted bridge: the gate read on mount, the
// result of a sign-in, and Escape.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SignInScreen } from "../src/main/pages/signin/SignInScreen";
import { accountErrorText } from "../src/main/pages/signin/account-errors";
import { toastStore } from "../src/main/toasts";
import { FakeBridge } from "./fake-bridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = new FakeBridge().install();
  bridge.answers["plugin:app|version"] = () => "1.0.5";
  bridge.answers.account_gate = () => "sign_in_required";
  bridge.answers.account_cancel_sign_in = () => null;
  toastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const toastTitles = () => toastStore.getState().toasts.map((t) => `${t.kind}: ${t.title}`);

async function shown(onCompleted = vi.fn()) {
  render(<SignInScreen onCompleted={onCompleted} />);
  await screen.findByText("Sign-in required");
  return onCompleted;
}

describe("account error texts", () => {
  it.each([
    ["timed_out", "The sign-in in the browser expired. Start it again."],
    ["not_signed_in", "This device was already signed out."],
    ["service_failed", "That did not work. Try again."],
    [undefined, "That did not work. Try again."],
  ])("%s", (label, text) => expect(accountErrorText(label)).toBe(text));
});

describe("sign-in screen", () => {
  it("an open gate completes at once without the screen's texts", async () => {
    bridge.answers.account_gate = () => "allowed";
    const onCompleted = vi.fn();
    const { container } = render(<SignInScreen onCompleted={onCompleted} />);
    await vi.waitFor(() => expect(onCompleted).toHaveBeenCalledOnce());
    expect(container.textContent).toBe("");
  });

  it("a gate that cannot be read shows the screen", async () => {
    bridge.answers.account_gate = () => Promise.reject(new Error("bridge down"));
    await shown();
    expect(console.error).toHaveBeenCalledWith("Failed to read the account gate:", expect.any(Error));
  });

  it.each<[string, () => unknown, string[], boolean]>([
    ["success", () => ({ signed_in: true }), ["success: Signed in."], true],
    ["cancelled", () => Promise.reject("cancelled"), [], false],
    ["a known class", () => Promise.reject("local"), ["error: The browser could not be opened."], false],
    ["an unknown class", () => Promise.reject("service_failed"), ["error: That did not work. Try again."], false],
    ["a failed call", () => Promise.reject(new Error("bridge down")), ["error: That did not work. Try again."], false],
  ])("%s", async (_, answer, toasts, completes) => {
    bridge.answers.account_sign_in = answer;
    const onCompleted = await shown();
    fireEvent.click(screen.getByText("Sign in"));
    await screen.findByText("Sign in");
    expect(toastTitles()).toEqual(toasts);
    expect(onCompleted).toHaveBeenCalledTimes(completes ? 1 : 0);
    expect(bridge.calls.find((c) => c.cmd === "account_sign_in")?.args).toEqual({ register: false });
  });

  it("Escape cancels only while waiting, and without a toast", async () => {
    let finish!: (value: unknown) => void;
    bridge.answers.account_sign_in = () => new Promise((_, reject) => (finish = reject));
    bridge.answers.account_cancel_sign_in = () => {
      finish("cancelled");
      return null;
    };
    await shown();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(bridge.calls.some((c) => c.cmd === "account_cancel_sign_in")).toBe(false);
    fireEvent.click(screen.getByText("Create account"));
    const cancel = await screen.findByText("Cancel");
    expect(document.activeElement).toBe(cancel);
    expect(bridge.calls.find((c) => c.cmd === "account_sign_in")?.args).toEqual({ register: true });
    await act(() => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    await screen.findByText("Sign in");
    expect(bridge.calls.filter((c) => c.cmd === "account_cancel_sign_in")).toHaveLength(1);
    expect(toastTitles()).toEqual([]);
  });
});
