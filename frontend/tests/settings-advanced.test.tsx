// Advanced settings: the accelerator choices and their two writes, the
// debug rows, the folders and the clean-up time limit.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { acceleratorChoices, chooseAccelerator, currentAccelerator, memoryLabel, shownAccelerator } from "../src/main/pages/settings/accelerator";
import { SettingsPage } from "../src/main/pages/settings/SettingsPage";
import { navigationStore } from "../src/main/stores/navigation";
import { settingsStore } from "../src/main/stores/settings";
import { i18n } from "../src/lib/runtime";
import { callsOf, until, settingsBridge } from "./settings-fixture";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  await i18n.changeLanguage("en");
});

describe("accelerator choices", () => {
  it.each([[8192, "8.0 GB"], [768, "768 MB"], [1024, "1.0 GB"], [1023, "1023 MB"]])("%i MB reads %s", (mb, text) => expect(memoryLabel(mb)).toBe(text));

  it("the decimal sign stays a point in German", async () => {
    await i18n.changeLanguage("de");
    expect(acceleratorChoices({ transcribe: ["gpu"], gpu_devices: [{ id: 1, name: "Radeon", total_vram_mb: 8192 }] })[0].label).toBe("Radeon (8.0 GB)");
  });

  it("lists auto, each graphics device and the processor in that order", () => {
    const choices = acceleratorChoices({ transcribe: ["cpu", "gpu", "auto"], gpu_devices: [{ id: 0, name: "A", total_vram_mb: 768 }, { id: 3, name: "B", total_vram_mb: 2048 }] });
    expect(choices.map((c) => c.value)).toEqual(["auto", "gpu:0", "gpu:3", "cpu"]);
  });

  it.each<[string, number, string[], string]>([
    ["gpu", -1, ["auto", "cpu"], "auto"],
    ["gpu", 2, ["auto", "gpu:2"], "gpu:2"],
    ["gpu", 2, ["cpu"], "cpu"],
    ["cpu", -1, ["auto", "cpu"], "cpu"],
  ])("stored %s with device %i among %j shows %s", (accelerator, device, offered, shown) => {
    const current = currentAccelerator({ transcribe_accelerator: accelerator as never, transcribe_gpu_device: device });
    expect(shownAccelerator(current, offered.map((value) => ({ value, label: value })))).toBe(shown);
  });

  it("a device that cannot be written takes the accelerator back, so the pair never mixes", async () => {
    const written: [string, unknown][] = [];
    const write = vi.fn(async (key: string, value: unknown) => {
      written.push([key, value]);
      if (key === "transcribe_gpu_device") throw "refused";
    });
    await expect(chooseAccelerator("gpu:1", "cpu", write as never)).rejects.toBe("refused");
    expect(written).toEqual([["transcribe_accelerator", "gpu"], ["transcribe_gpu_device", 1], ["transcribe_accelerator", "cpu"]]);
  });
});

describe("advanced category", () => {
  const open = (changes = {}) => {
    const fixture = settingsBridge({ debug_mode: true, ...changes });
    fixture.bridge.answers.get_available_accelerators = () => ({ transcribe: ["auto", "cpu"], gpu_devices: [] });
    fixture.bridge.answers.get_log_dir_path = () => "/home/ada/.local/share/parlavo/logs";
    fixture.bridge.answers.get_app_dir_path = () => Promise.reject("no folder");
    navigationStore.setState({ settingsCategory: "erweitert" });
    render(<SettingsPage />);
    return fixture;
  };

  it("a stored accelerator no longer offered shows the first choice and writes nothing", async () => {
    const { bridge } = open({ transcribe_accelerator: "gpu", transcribe_gpu_device: 4 });
    const select = await screen.findByRole("button", { name: "Acceleration for on-device recognition" });
    await until(() => expect(select.textContent).toBe("Auto"));
    expect(callsOf(bridge, "change_transcribe_accelerator_setting")).toEqual([]);
  });

  it("a folder row opens only once its path is known", async () => {
    open();
    await screen.findByText("/home/ada/.local/share/parlavo/logs");
    const [logs, data] = screen.getAllByRole("button", { name: "Open folder" }) as HTMLButtonElement[];
    expect(logs.disabled).toBe(false);
    expect(data.disabled).toBe(true);
    expect(console.error).toHaveBeenCalledWith("Failed to read a folder path:", "no folder");
  });

  it("the time limit reads off at 0 and hides with the clean-up off", () => {
    open({ post_process_timeout_secs: 0 });
    expect(screen.getByText("off")).toBeTruthy();
    act(() => settingsStore.setState({ settings: { ...settingsStore.getState().settings!, post_process_enabled: false } }));
    expect(screen.queryByRole("slider", { name: "Clean-up time limit" })).toBeNull();
  });

  it("a time-limit drag writes at most once per 150 ms and always lands the final value", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date", "performance"] });
    const { bridge, stored } = open({ post_process_timeout_secs: 6 });
    const slider = screen.getByRole("slider", { name: "Clean-up time limit" });
    for (let secs = 7; secs <= 26; secs++) {
      fireEvent.input(slider, { target: { value: String(secs) } });
      vi.advanceTimersByTime(20);
    }
    const during = callsOf(bridge, "change_post_process_timeout_setting").map((a) => a.secs);
    expect(during.length).toBeLessThanOrEqual(Math.ceil((20 * 20) / 150) + 1);
    expect(screen.getByText("26 s")).toBeTruthy();
    fireEvent.pointerUp(slider);
    await vi.runAllTimersAsync();
    expect(callsOf(bridge, "change_post_process_timeout_setting").at(-1)?.secs).toBe(26);
    expect(stored().post_process_timeout_secs).toBe(26);
  });
});
