// The recognition tier picker against a scripted bridge: order and size
// texts, the actions with their errors and progress, and a download that
// completes after the user chose hosted recognition.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TierOption } from "../src/bindings";
import { i18n } from "../src/lib/language";
import { TierPicker } from "../src/main/tier-picker/TierPicker";
import { chooseHostedRecognition, sizeText, sortTiers } from "../src/main/tier-picker/tiers";
import { FakeBridge } from "./fake-bridge";

const tier = (id: string, more: Partial<TierOption> = {}): TierOption => ({
  id, name_key: `models.${id}.name`, description_key: `models.${id}.description`, recommendation_key: "", download_bytes: 739508576,
  installed: false, downloading: false, active: false, recommended: false, ...more,
});

let bridge: FakeBridge;
let tiers: TierOption[];
beforeEach(async () => {
  await i18n.changeLanguage("en");
  bridge = new FakeBridge().install();
  tiers = [tier("tier-strong"), tier("tier-light", { recommended: true })];
  bridge.answers.tier_options = () => tiers;
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const later = <T,>() => {
  let settle!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (settle = resolve));
  return { promise, settle };
};
const calls = () => bridge.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));

describe("tier list", () => {
  it("sorts light, strong, then the others as received", () => {
    const ids = sortTiers([tier("tier-x"), tier("tier-strong"), tier("tier-y"), tier("tier-light")]).map((o) => o.id);
    expect(ids).toEqual(["tier-light", "tier-strong", "tier-x", "tier-y"]);
  });

  it.each([
    [1161143008, "en", "settings.parlavo.privacy.tierSizeGb", "1.1"],
    [1161143008, "de", "settings.parlavo.privacy.tierSizeGb", "1,1"],
    [739508576, "en", "settings.parlavo.privacy.tierSizeMb", "705"],
    [1024 * 1048576, "en", "settings.parlavo.privacy.tierSizeGb", "1.0"],
    [1023 * 1048576, "de", "settings.parlavo.privacy.tierSizeMb", "1.023"],
  ])("%i bytes in %s", (bytes, language, key, number) => expect(sizeText(bytes, language)).toEqual({ key, number }));
});

describe("tier picker", () => {
  it("a single tier carries no Recommended badge; two do", async () => {
    tiers = [tier("tier-light", { recommended: true })];
    const { unmount } = render(<TierPicker />);
    await screen.findByText("Runs on any machine.");
    expect(screen.queryByText("Recommended")).toBeNull();
    unmount();
    tiers = [tier("tier-light", { recommended: true }), tier("tier-strong")];
    render(<TierPicker />);
    await screen.findByText("Recommended");
  });

  it("a failed download leaves no progress line and says so", async () => {
    bridge.answers.tier_download = () => {
      throw "download_failed";
    };
    render(<TierPicker />);
    const [download] = await screen.findAllByRole("button", { name: "Download" });
    fireEvent.click(download);
    expect((await screen.findByRole("alert")).textContent).toBe("The download stopped. Try again later.");
    expect(screen.queryByText(/^Downloading/)).toBeNull();
    expect(calls()).not.toContain("tier_activate");
  });

  it("deleting the tier in use is refused with its text", async () => {
    tiers = [tier("tier-light", { installed: true }), tier("tier-strong", { installed: true, active: true })];
    bridge.answers.tier_delete = () => {
      throw "in_use";
    };
    render(<TierPicker />);
    fireEvent.click(await screen.findByRole("button", { name: "Delete" }));
    expect((await screen.findByRole("alert")).textContent).toBe("This tier is in use, so it cannot be deleted. Switch to the other tier first.");
  });

  it("progress moves only its own tier's bar; a finished download is switched on", async () => {
    const download = later<null>();
    bridge.answers.tier_download = () => download.promise;
    bridge.answers.tier_activate = () => null;
    const activated = vi.fn();
    render(<TierPicker onActivated={activated} />);
    const light = (await screen.findAllByRole("button", { name: "Download" }))[0];
    fireEvent.click(light);
    await screen.findByText("Downloading, 0%");
    await vi.waitFor(() => expect(bridge.subscriptionCount("model-download-progress")).toBe(1));
    act(() => bridge.deliver("model-download-progress", { model_id: "tier-strong", percentage: 80 }));
    act(() => bridge.deliver("model-download-progress", { model_id: "tier-light", percentage: 41.6 }));
    await screen.findByText("Downloading, 42%");
    expect(screen.queryByText("Downloading, 80%")).toBeNull();
    await act(async () => download.settle(null));
    await vi.waitFor(() => expect(activated).toHaveBeenCalledOnce());
    expect(calls().filter((c) => c.startsWith("tier_"))).toEqual(["tier_options", "tier_download", "tier_activate", "tier_options"]);
  });

  it("a download that completes after an explicit hosted choice does not switch recognition to the device", async () => {
    const download = later<null>();
    bridge.answers.tier_download = () => download.promise;
    bridge.answers.tier_activate = () => null;
    bridge.answers.tier_cancel_download = () => null;
    bridge.answers.change_recognition_mode_setting = () => null;
    const activated = vi.fn();
    render(<TierPicker onActivated={activated} />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Download" }))[0]);
    await screen.findByText("Downloading, 0%");
    tiers = [tier("tier-light", { downloading: true }), tier("tier-strong")];
    // The download finishes just as the choice is made (the cancel comes too late).
    await chooseHostedRecognition();
    await act(async () => download.settle(null));
    await vi.waitFor(() => expect(calls().filter((c) => c === "tier_options").length).toBeGreaterThan(2));
    expect(calls()).not.toContain("tier_activate");
    expect(activated).not.toHaveBeenCalled();
    const chosen = calls().filter((c) => c === "tier_cancel_download" || c === "change_recognition_mode_setting");
    expect(chosen).toEqual(["tier_cancel_download", "change_recognition_mode_setting"]);
  });
});
