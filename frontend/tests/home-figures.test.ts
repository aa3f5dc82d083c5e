// The home page's week figures and bar strip.
import { describe, expect, it } from "vitest";
import type { DailyDictationStat } from "../src/bindings";
import { barHeights, dictationBinding, speakingRate, weekFigures } from "../src/main/pages/home/figures";

const day = (words: number, dictations: number, timed: [number, number, number] = [0, 0, 0]): DailyDictationStat => ({
  day_start: 0, words, dictations, timed: { dictations: timed[0], words: timed[1], duration_ms: timed[2] },
});
const quiet = () => Array.from({ length: 6 }, () => day(0, 0));

describe("speaking rate", () => {
  it.each([
    [4, 100, 60000, null],
    [5, 100, 60000, 100],
    [5, 100, 0, null],
    [7, 90, 30000, 180],
  ])("%i dictations, %i words in %i ms: %s", (dictations, words, duration_ms, rate) => {
    expect(speakingRate({ dictations, words, duration_ms })).toBe(rate);
  });
});

describe("week figures", () => {
  it("four timed dictations give words per dictation, the fifth a rate with daily bars", () => {
    const four = weekFigures([...quiet(), day(40, 4, [4, 40, 24000])]);
    expect(four.rate).toEqual({ perDictation: 10 });
    const five = weekFigures([day(30, 1, [1, 30, 12000]), ...quiet().slice(1), day(40, 4, [4, 40, 24000])]);
    expect(five.rate).toEqual({ perMinute: 117, bars: [150, 0, 0, 0, 0, 0, 100] });
  });
  it("a week without dictations shows zeros", () => {
    const figures = weekFigures([...quiet(), day(0, 0)]);
    expect([figures.words, figures.dictations, figures.rate]).toEqual([0, 0, { perDictation: 0 }]);
  });
});

describe("bar strip", () => {
  it.each([
    [[0, 0, 0, 0, 0, 0, 0], [4, 4, 4, 4, 4, 4, 4]],
    [[0, 1, 50, 100, 0, 0, 25], [4, 4, 14, 28, 4, 4, 7]],
    [[3, 3, 3, 3, 3, 3, 3], [28, 28, 28, 28, 28, 28, 28]],
  ])("%j", (values, heights) => {
    expect(barHeights(values)).toEqual(heights);
  });
});

describe("dictation binding", () => {
  const settings = (polish: boolean | undefined, withPolish: string, plain: string) => ({
    post_process_enabled: polish,
    bindings: {
      transcribe: { id: "transcribe", name: "", description: "", default_binding: "", current_binding: plain },
      transcribe_with_post_process: { id: "transcribe_with_post_process", name: "", description: "", default_binding: "", current_binding: withPolish },
    },
  });
  it.each([
    [settings(undefined, "ctrl+shift+space", "ctrl+space"), "ctrl+shift+space"],
    [settings(false, "ctrl+shift+space", "ctrl+space"), "ctrl+space"],
    [settings(true, "", "ctrl+space"), "ctrl+space"],
    [settings(true, "", ""), null],
  ])("%#", (s, binding) => {
    expect(dictationBinding(s)).toBe(binding);
  });
});
