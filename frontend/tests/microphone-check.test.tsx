// The microphone check: the meter's arithmetic, the priority-list helpers,
// a run against a scripted bridge and the dialog's quiet verdict.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MicrophoneProbe } from "../src/bindings";
import { i18n } from "../src/lib/language";
import { Countdown, MicrophoneCheckDialog } from "../src/main/microphone-check/MicrophoneCheck";
import { MicrophoneCheck } from "../src/main/microphone-check/check";
import { activeEntry, comparisonKey, isConnected, litSegments, moveEntry, priorityAfterPick, smoothLevels } from "../src/main/microphone-check/levels";
import { FakeBridge } from "./fake-bridge";

const sixteen = (value: number) => new Array(16).fill(value);

describe("level meter", () => {
  it.each([
    [[0], 0],
    [[0.5], 10],
    [[0.1, 0.5, 0.2], 10],
    [[0.001], 0],
    [[0.01], 1],
    [[0.05], 2],
    [[1], 16],
    [[3.5], 16],
  ])("highest band of %j lights %i segments", (levels, lit) => expect(litSegments(levels)).toBe(lit));

  it("eases each band and lowers the bands a message lacks towards 0", () => {
    const next = smoothLevels(sixteen(1), [0.5, 0.5]);
    expect(next[0]).toBeCloseTo(0.85);
    expect(next[1]).toBeCloseTo(0.85);
    expect(next[2]).toBeCloseTo(0.7);
    expect(next).toHaveLength(16);
  });
});

describe("priority list", () => {
  it.each([
    ["Mikrofon (3- Headset)", "mikrofon  (headset)"],
    ["Microphone (2- USB Audio)", "Microphone (USB Audio)"],
    ["12- Desk mic", "desk MIC"],
    ["[4- Array] mic", "[array] mic"],
  ])("%s matches %s", (a, b) => expect(comparisonKey(a)).toBe(comparisonKey(b)));

  it("a name that is only numbering keeps itself as its key", () => expect(comparisonKey(" 2- ")).toBe("2-"));

  it("the placeholder is always connected; a name when a present device has its key", () => {
    expect(isConnected("DEFAULT", [])).toBe(true);
    expect(isConnected("Mic (USB)", ["Mic (2- USB)"])).toBe(true);
    expect(isConnected("Mic (USB)", ["Other"])).toBe(false);
  });

  it.each([
    [[], "A", ["A"]],
    [["default"], "A", ["A", "default"]],
    [["B", "Default", "A"], "A", ["A", "B", "default"]],
    [["B", "C"], "C", ["C", "B"]],
  ])("picking in %j: %s gives %j", (old, picked, list) => expect(priorityAfterPick(old, picked)).toEqual(list));

  it("moves an entry", () => expect(moveEntry(["a", "b", "c"], 0, 2)).toEqual(["b", "c", "a"]));

  it.each([
    [{ device: "A", position: 0, recording_elsewhere: "B" }, ["A"], null],
    [{ device: "A", position: null, recording_elsewhere: null }, ["A"], "default"],
    [{ device: null, position: null, recording_elsewhere: null }, ["A"], null],
    [{ device: "X", position: 1, recording_elsewhere: null }, ["A", "default"], "default"],
    [{ device: "B", position: 2, recording_elsewhere: null }, ["A", "default", "B"], 1],
    [{ device: "B", position: 5, recording_elsewhere: null }, ["A"], null],
  ])("active entry of %j in %j is %j", (active, list, entry) => expect(activeEntry(active, list)).toBe(entry));
});

const probe = (more: Partial<MicrophoneProbe> = {}): MicrophoneProbe => ({
  outcome: "good", device: "USB Mic", kept_ms: 4000, voiced_percent: 60, speech_dbfs: -20, mixer_percent: 50, can_raise_level: false, ...more,
});

let bridge: FakeBridge;
beforeEach(async () => {
  await i18n.changeLanguage("en");
  bridge = new FakeBridge().install();
  bridge.answers.start_microphone_level_preview = () => null;
  bridge.answers.stop_microphone_level_preview = () => null;
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("a check run", () => {
  it("keeps the peak of the run, counts down and ends with the verdict", async () => {
    vi.useFakeTimers();
    let answer!: (p: MicrophoneProbe) => void;
    bridge.answers.run_microphone_probe = () => new Promise((resolve) => (answer = resolve));
    const check = new MicrophoneCheck();
    await check.follow();
    const running = check.run();
    await vi.waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain("run_microphone_probe"));
    bridge.deliver("mic-level", sixteen(1));
    const high = check.snapshot.peak;
    bridge.deliver("mic-level", sixteen(0));
    expect(check.snapshot.peak).toBe(high);
    expect(high).toBe(litSegments(sixteen(0.3)));
    vi.advanceTimersByTime(5000);
    expect(check.snapshot.remaining).toBe(0);
    answer(probe());
    await running;
    expect(check.snapshot).toMatchObject({ phase: "result", peak: high, probe: probe(), failure: null });
    expect(bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"))).toEqual([
      "start_microphone_level_preview", "run_microphone_probe", "stop_microphone_level_preview",
    ]);
    vi.useRealTimers();
    check.dispose();
  });

  it("closing during a run stops the level preview at once and drops the probe's answer", async () => {
    let answer!: (p: MicrophoneProbe) => void;
    bridge.answers.run_microphone_probe = () => new Promise((resolve) => (answer = resolve));
    const check = new MicrophoneCheck();
    const running = check.run();
    await vi.waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain("run_microphone_probe"));
    check.dispose();
    expect(bridge.calls.at(-1)?.cmd).toBe("stop_microphone_level_preview");
    answer(probe());
    await running;
    expect(check.snapshot.phase).toBe("listening");
  });
});

describe("the countdown", () => {
  it.each([
    ["en", 1, "Recording, 1 second left"],
    ["en", 4, "Recording, 4 seconds left"],
    ["de", 1, "Aufnahme, noch 1 Sekunde"],
    ["de", 4, "Aufnahme, noch 4 Sekunden"],
  ])("in %s with %i left reads %s", async (language, remaining, text) => {
    await i18n.changeLanguage(language);
    const { container } = render(<Countdown remaining={remaining} />);
    expect(container.textContent).toBe(text);
  });
});

describe("the buttons that open the desktop's settings", () => {
  it.each([
    ["suppressed", "Open sound settings", "open_sound_settings", true],
    ["suppressed", "Open sound settings", "open_sound_settings", false],
    ["nothing_heard", "Check microphone access", "open_microphone_privacy_settings", true],
    ["nothing_heard", "Check microphone access", "open_microphone_privacy_settings", false],
  ] as const)("%s: %s, opened %s", async (outcome, name, cmd, opened) => {
    bridge.answers.run_microphone_probe = () => probe({ outcome });
    bridge.answers[cmd] = () => {
      if (!opened) throw "no sound settings program was found on this desktop";
      return null;
    };
    render(<MicrophoneCheckDialog onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Start test" }));
    fireEvent.click(await screen.findByRole("button", { name }));
    await vi.waitFor(() => expect(bridge.calls.map((c) => c.cmd)).toContain(cmd));
    const line = "No sound settings were found on this desktop.";
    if (opened) {
      await act(async () => {});
      expect(screen.queryByText(line)).toBeNull();
    } else {
      await screen.findByText(line);
    }
  });
});

describe("the dialog's quiet verdict", () => {
  it.each([
    [{ can_raise_level: false, mixer_percent: 95.4 }, "The level is already at 95 %. Move closer to the microphone or use a headset."],
    [{ can_raise_level: false, mixer_percent: null }, "There is no level control for this device. Move closer to the microphone or use a headset."],
  ])("%j", async (more, text) => {
    bridge.answers.run_microphone_probe = () => probe({ outcome: "too_quiet", ...more });
    render(<MicrophoneCheckDialog onClose={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Start test" }));
    await screen.findByText(text);
    expect(screen.queryByRole("button", { name: /Set level/ })).toBeNull();
  });

  it("a raise answered without a percentage reports 90 % and notifies once", async () => {
    bridge.answers.run_microphone_probe = () => probe({ outcome: "too_quiet", can_raise_level: true });
    bridge.answers.set_microphone_input_level = () => ({ device: "USB Mic", percent: null, low_threshold_percent: 30 });
    const raised = vi.fn();
    render(<MicrophoneCheckDialog onClose={() => {}} onRaised={raised} />);
    fireEvent.click(screen.getByRole("button", { name: "Start test" }));
    fireEvent.click(await screen.findByRole("button", { name: "Set level to 90 %" }));
    await screen.findByText("The level is now at 90 %. Start the test again.");
    expect(bridge.calls.find((c) => c.cmd === "set_microphone_input_level")?.args).toEqual({ percent: 90 });
    expect(raised).toHaveBeenCalledOnce();
    expect(screen.queryByRole("button", { name: /Set level/ })).toBeNull();
  });

  it.each([
    ["interrupted", "A dictation is running. Wait a moment and start the test again."],
    ["too_short", "The test stopped before enough was recorded. Start it again."],
    ["device_gone", "The test could not be started. Try again."],
  ])("a probe failing with %s says so", async (error, text) => {
    bridge.answers.run_microphone_probe = () => {
      throw error;
    };
    render(<MicrophoneCheckDialog onClose={() => {}} device="Desk" />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Start test" }));
    });
    await screen.findByText(text);
    screen.getByText("Via Desk");
  });
});
