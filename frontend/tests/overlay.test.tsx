import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Overlay } from "../src/overlay/Overlay";
import { OverlayController, barHeight, smoothLevels } from "../src/overlay/controller";
import { overlayStage } from "../src/lib/overlay-stage";
import { i18n } from "../src/lib/language";

afterEach(async () => {
  cleanup();
  vi.useRealTimers();
  await i18n.changeLanguage("en");
});

describe("overlayStage", () => {
  it.each([
    ["starting", "starting"],
    ["recording", "listening"],
    ["transcribing", "working"],
    ["processing", "working"],
    ["clipboard", "ended"],
    ["cancelled", "ended"],
    ["failed", "ended"],
    ["warp-drive", "listening"],
  ])("%s -> %s", (state, stage) => expect(overlayStage(state)).toBe(stage));
});

describe("level bars", () => {
  it.each([
    [0, 3],
    [1, 15],
    [0.3, Math.round(3 + Math.pow(0.3, 0.7) * 12)],
  ])("settled level %d gives %d px", (level, height) => {
    let levels = new Array(16).fill(0.5);
    for (let i = 0; i < 80; i++) levels = smoothLevels(levels, new Array(16).fill(level));
    expect(barHeight(levels[0], false)).toBe(height);
  });

  it("a frame that changes no drawn bar draws nothing, and the smoothing still takes it in", () => {
    const controller = new OverlayController(async () => {});
    const drawn: (readonly number[])[] = [];
    const renders = vi.fn();
    controller.subscribe(renders);
    controller.subscribeLevels((levels) => drawn.push(levels));
    controller.level(new Array(16).fill(0.001));  // every bar stays at 3 px
    expect(drawn).toEqual([]);
    controller.level(new Array(16).fill(1));
    expect(drawn).toHaveLength(1);
    expect(drawn[0][0]).toBeCloseTo(0.7 * 0.3 * 0.001 + 0.3, 6);
    expect(renders).not.toHaveBeenCalled();
  });

  it("a short frame counts its missing bands as 0, and silence flattens", () => {
    expect(smoothLevels(new Array(16).fill(1), [1])).toEqual([1, ...new Array(15).fill(0.7)]);
    expect(barHeight(1, true)).toBe(2);
  });
});

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<void>((r) => (resolve = r));
  return { promise, resolve };
}

describe("OverlayController ordering", () => {
  it("a slow first refresh cannot leave the pill on the older state", async () => {
    const first = deferred();
    let calls = 0;
    const controller = new OverlayController(() => (calls++ === 0 ? first.promise : Promise.resolve()));
    const a = controller.show("recording");
    await controller.show("transcribing");
    first.resolve();
    await a;
    expect(controller.state).toMatchObject({ state: "transcribing", visible: true });
  });

  it("a refresh finishing after hide-overlay does not fade the pill in", async () => {
    const slow = deferred();
    const controller = new OverlayController(() => slow.promise);
    const shown = controller.show("clipboard");
    controller.hide();
    slow.resolve();
    await shown;
    expect(controller.state.visible).toBe(false);
  });

  it("no signal arriving while a show's reads run stands once they finish", async () => {
    const slow = deferred();
    const controller = new OverlayController(() => slow.promise);
    const shown = controller.show("recording");
    controller.dead(true);
    slow.resolve();
    await shown;
    expect(controller.state).toMatchObject({ silent: true, visible: true });
  });
});

function mount() {
  const controller = new OverlayController(() => Promise.resolve());
  const onCancel = vi.fn();
  const view = render(<Overlay controller={controller} onCancel={onCancel} />);
  return { controller, onCancel, view };
}

describe("Overlay page", () => {
  it("draws an unknown state as listening; the cancel button cancels", async () => {
    const { controller, onCancel } = mount();
    await act(() => controller.show("warp-drive"));
    expect(screen.getByRole("status").dataset.stage).toBe("listening");
    expect(screen.getByText("Recording …")).toBeTruthy();
    act(() => screen.getByRole("button", { name: "Cancel" }).click());
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("level frames raise the bars; mic-dead shows no signal with flat bars until the next show", async () => {
    const { controller, view } = mount();
    await act(() => controller.show("recording"));
    const heights = () => [...view.container.querySelectorAll<HTMLElement>(".bar")].map((b) => b.style.height);
    act(() => controller.level(new Array(16).fill(1)));
    expect(heights()).toEqual(new Array(7).fill(`${barHeight(0.3, false)}px`));
    act(() => controller.mode({ command: true, scope: "selection" }));
    act(() => controller.dead(true));
    expect(screen.getByText("No signal")).toBeTruthy();
    expect(screen.queryByText("selection")).toBeNull();
    const bars = [...view.container.querySelectorAll<HTMLElement>(".bar")];
    expect(bars.map((b) => b.style.height)).toEqual(new Array(7).fill("2px"));
    act(() => controller.level(new Array(16).fill(1)));
    expect(bars.map((b) => b.style.height)).toEqual(new Array(7).fill("2px"));
    await act(() => controller.show("recording"));
    expect(heights()).toEqual(new Array(7).fill(`${barHeight(0.51, false)}px`));
    expect(screen.getByText("Change")).toBeTruthy();
    expect(screen.getByText("selection")).toBeTruthy();
  });

  it("working for 3 s says it takes longer; the clipboard outcome shows the paste hint", async () => {
    vi.useFakeTimers();
    const { controller } = mount();
    await act(() => controller.show("processing"));
    await act(() => { vi.advanceTimersByTime(2999); });
    expect(screen.queryByText("this is taking a bit longer")).toBeNull();
    await act(() => { vi.advanceTimersByTime(1); });
    expect(screen.getByText("this is taking a bit longer")).toBeTruthy();
    await act(() => controller.show("clipboard"));
    expect(screen.queryByText("this is taking a bit longer")).toBeNull();
    expect(screen.getByText("On the clipboard")).toBeTruthy();
    expect(screen.getByText("Ctrl + V pastes it")).toBeTruthy();
  });

  it("places the pill at the configured edge", async () => {
    const { controller, view } = mount();
    act(() => controller.setPosition("top"));
    expect(view.container.querySelector(".stage")!.classList.contains("top")).toBe(true);
    act(() => controller.setPosition("none"));
    expect(view.container.querySelector(".stage")!.classList.contains("bottom")).toBe(true);
  });
});
