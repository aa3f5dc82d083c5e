// The components' pure rules: search highlight, layer placement, the count
// meter's fill and the arrow-key steps of segments and tabs.
import { describe, expect, it } from "vitest";
import { render } from "@testing-library/preact";
import { highlightPieces } from "../src/components/highlight";
import { placeList, placeMenu } from "../src/components/placement";
import { Haeufigkeit, meterFill } from "../src/components/basics";
import { steppedIndex } from "../src/components/choice";

const marked = (text: string, query: string) =>
  highlightPieces(text, query).map((p) => (p.marked ? `[${p.text}]` : p.text)).join("");

describe("search highlight", () => {
  it.each([
    ["Hello world", "o", "Hell[o] w[o]rld"],
    ["Hello world", "  WORLD ", "Hello [world]"],
    ["aaaa", "aa", "[aa][aa]"],
    ["aaa", "aa", "[aa]a"],
    ["Hello", "", "Hello"],
    ["Hello", "xyz", "Hello"],
    // Lower-casing "İ" gives two code units: positions would not map back.
    ["İstanbul und Ulm", "ul", "İstanbul und Ulm"],
  ])("%s / %s", (text, query, expected) => {
    expect(marked(text, query)).toBe(expected);
  });
});

describe("placement of the select's list", () => {
  const viewport = { width: 800, height: 600 };
  const button = (top: number, left = 500) => ({ top, bottom: top + 32, left, right: left + 150 });
  it.each([
    ["room below", button(40), { top: 78, maxHeight: 600 - 72 - 6 - 8 }],
    ["little below, more above", button(500), { bottom: 106, maxHeight: 500 - 6 - 8 }],
    ["enough room below", button(250), { top: 288 }],
  ])("%s", (_name, anchor, expected) => {
    const place = placeList(anchor, 240, viewport, "end");
    expect(place).toMatchObject(expected);
    expect(place.maxHeight).toBeGreaterThanOrEqual(140);
  });

  it("keeps 8 px from the window's edges and lines up the chosen edges", () => {
    expect(placeList(button(40, 500), 240, viewport, "end").left).toBe(650 - 240);
    expect(placeList(button(40, 500), 240, viewport, "start").left).toBe(500);
    expect(placeList(button(40, 500), 240, viewport, "end", true).left).toBe(500);
    expect(placeList(button(40, 20), 240, viewport, "end").left).toBe(8);
    expect(placeList(button(40, 700), 240, viewport, "start").left).toBe(800 - 240 - 8);
    expect(placeList({ top: 500, bottom: 532, left: 10, right: 160 }, 240, { width: 800, height: 560 }, "end").maxHeight).toBe(486);
    expect(placeList({ top: 100, bottom: 132, left: 10, right: 160 }, 240, { width: 800, height: 250 }, "end").maxHeight).toBe(140);
  });

  it("puts the action menu above only when it does not fit below and there is more room above", () => {
    const size = { width: 250, height: 200 };
    expect(placeMenu(button(100), size, viewport, "end").top).toBe(138);
    expect(placeMenu(button(400), size, viewport, "end").top).toBe(400 - 6 - 200);
    expect(placeMenu(button(30), size, { width: 800, height: 250 }, "end").top).toBe(68);
  });
});

describe("count meter", () => {
  it.each([
    [5, 10, 56, 28],
    [1, 1000, 56, 6],
    [3, 0, 56, 6],
    [12, 10, 56, 56],
  ])("value %i of %i at width %i fills %i px", (value, maximum, width, fill) => {
    expect(meterFill(value, maximum, width)).toBe(fill);
  });

  it("shows the count in the interface language's number format", () => {
    const { container } = render(<Haeufigkeit value={12345} maximum={20000} />);
    expect(container.textContent).toBe("12,345 ×");
    expect((container.querySelector(".haeufigkeit-fuellung") as HTMLElement).style.width).toBe(`${Math.round((56 * 12345) / 20000) / 16}rem`);
  });
});

describe("segment and tab keys", () => {
  it.each([
    ["ArrowRight", 1, 2], ["ArrowRight", 3, 3], ["ArrowLeft", 0, 0], ["ArrowDown", 1, 2], ["ArrowUp", 1, 0],
    ["Home", 2, 0], ["End", 0, 3], ["Enter", 1, null],
  ])("%s from %i goes to %s", (key, at, expected) => {
    expect(steppedIndex(key, at, 4)).toBe(expected);
  });

  it("tabs move on left and right only", () => {
    expect(steppedIndex("ArrowDown", 1, 4, false)).toBeNull();
  });
});
