// The basic components in Chromium: the select, the search field in a
// dialog, the dialog's focus rules, the root font size and the theme.
// The component page is built from frontend/tests/components for this run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { env, screenshotPath, startBrowser } from "./harness.mjs";

const ORIGIN = "http://components.test/";
let out;
let browser;
before(async () => {
  out = mkdtempSync(path.join(tmpdir(), "parlavo-components-"));
  execFileSync(process.execPath, [
    path.join(env.frontend, "node_modules/vite/bin/vite.js"), "build",
    "--config", path.join(env.frontend, "tests/components/vite.config.mjs"), "--outDir", out,
  ], { cwd: env.frontend, stdio: ["ignore", "ignore", "inherit"] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

// Opens a scene of the component page; fails the test on any console error.
async function scene(query, { width = 800, height = 600 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.route(`${ORIGIN}**`, (route) => {
    const file = new URL(route.request().url()).pathname;
    if (file === "/favicon.ico") return route.fulfill({ status: 204 });
    return route.fulfill({ path: path.join(out, file === "/" ? "index.html" : file) });
  });
  const page = await context.newPage();
  const problems = [];
  page.on("console", (m) => { if (m.type() === "error") problems.push(m.text()); });
  page.on("pageerror", (e) => problems.push(`pageerror ${e.message}`));
  await page.goto(`${ORIGIN}?${query}`);
  return {
    page,
    async close() {
      await context.close();
      assert.deepEqual(problems, [], "console errors");
    },
  };
}

const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute("aria-label") || document.activeElement?.tagName);

test("the select gets a search field from ten items, and an empty result says so", async () => {
  for (const [items, searchable] of [[9, false], [10, true]]) {
    const { page, close } = await scene(`scene=select&items=${items}`);
    await page.getByRole("button", { name: "Item" }).click();
    await page.getByRole("listbox").waitFor();
    assert.equal(await page.getByPlaceholder("Search").count(), searchable ? 1 : 0, `${items} items`);
    if (searchable) {
      // The search input takes the focus on the next frame.
      await page.waitForFunction(() => document.activeElement?.getAttribute("placeholder") === "Search");
      await page.keyboard.type("item 1");
      assert.deepEqual(await page.getByRole("option").allTextContents(), ["Item 1", "Item 10"]);
      await page.keyboard.type("x");
      await page.getByText("Nothing found").waitFor();
      assert.equal(await page.getByRole("option").count(), 0);
      // Closing clears the search text.
      await page.keyboard.press("Escape");
      await page.getByRole("listbox").waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Item" }).click();
      await page.waitForFunction(() => document.activeElement?.getAttribute("placeholder") === "Search");
      assert.equal(await page.getByPlaceholder("Search").inputValue(), "");
      assert.equal(await page.getByRole("option").count(), 10);
    }
    await close();
  }
});

test("the select opens upward with little room below and more above", async () => {
  const rows = [
    { at: "top", placed: "below" },
    { at: "bottom", placed: "above" },
  ];
  for (const row of rows) {
    const { page, close } = await scene(`scene=select&items=4&at=${row.at}`);
    await page.getByRole("button", { name: "Item" }).click();
    const list = page.locator(".auswahl-liste[data-placed]");
    await list.waitFor();
    assert.equal(await list.getAttribute("data-placed"), row.placed, row.at);
    const button = await page.getByRole("button", { name: "Item" }).boundingBox();
    const box = await list.boundingBox();
    if (row.placed === "above") assert.ok(box.y + box.height <= button.y - 5, "the list ends above the button");
    else assert.ok(box.y >= button.y + button.height + 5, "the list starts below the button");
    // The right edges line up, within the window.
    assert.ok(Math.abs(box.x + box.width - (button.x + button.width)) < 1 || box.x === 8, "aligned at the end");
    await page.screenshot({ path: screenshotPath("components", `select-${row.placed}`) });
    await close();
  }
});

test("the select by keyboard: open, move, choose, and Escape", async () => {
  const { page, close } = await scene("scene=select&items=4");
  const button = page.getByRole("button", { name: "Item" });
  await button.focus();
  await page.keyboard.press("ArrowDown");
  await page.getByRole("listbox").waitFor();
  const active = () => page.locator(".auswahl-option.aktiv").textContent();
  assert.equal(await active(), "Item 3", "opens on the chosen item");
  for (const [key, expected] of [["ArrowDown", "Item 4"], ["ArrowDown", "Item 4"], ["Home", "Item 1"], ["ArrowUp", "Item 1"], ["End", "Item 4"], ["ArrowUp", "Item 3"]]) {
    await page.keyboard.press(key);
    assert.equal(await active(), expected, key);
  }
  // Choosing the current value reports nothing.
  await page.keyboard.press("Enter");
  await page.getByRole("listbox").waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.body.dataset.changes ?? "0"), "0");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("Enter");
  await page.getByRole("listbox").waitFor({ state: "detached" });
  assert.equal(await button.textContent(), "Item 2");
  assert.equal(await page.evaluate(() => document.body.dataset.changes), "1");
  assert.equal(await focused(page), "Item", "the focus is back on the button");
  await page.keyboard.press("ArrowDown");
  await page.getByRole("listbox").waitFor();
  assert.equal(await page.getByRole("option", { selected: true }).textContent(), "Item 2");
  await page.keyboard.press("Escape");
  await page.getByRole("listbox").waitFor({ state: "detached" });
  await close();
});

test("Escape in the dialog's search field clears it first, then closes the dialog; the focus comes back", async () => {
  const { page, close } = await scene("scene=dialog");
  await page.click("#opener");
  const dialog = page.getByRole("dialog", { name: "Words" });
  await dialog.waitFor();
  await page.getByPlaceholder("Find a word").fill("tree");
  await page.keyboard.press("Escape");
  assert.equal(await page.getByPlaceholder("Find a word").inputValue(), "");
  assert.equal(await dialog.count(), 1, "the dialog stays open");
  assert.equal(await page.getByRole("button", { name: "Clear search" }).count(), 0);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement?.id === "opener");
  await close();
});

test("the dialog keeps Tab inside, skipping disabled controls, both ways", async () => {
  const { page, close } = await scene("scene=dialog");
  await page.click("#opener");
  // The dialog takes the focus on the next frame.
  await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "dialog");
  const forward = [];
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press("Tab");
    forward.push(await focused(page));
  }
  assert.deepEqual(forward, ["Close", "Find a word", "inside-link", "done", "Close"]);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(page), "done");
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(page), "inside-link");
  assert.equal(await page.evaluate(() => document.body.style.overflow), "hidden", "the page behind stops scrolling");
  await page.getByRole("button", { name: "Close" }).click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement?.id === "opener");
  assert.equal(await page.evaluate(() => document.body.style.overflow), "");
  await close();
});

test("the root font size follows the window width from 16 px to 21 px", async () => {
  for (const [width, size] of [[320, "16px"], [2560, "21px"]]) {
    const { page, close } = await scene("scene=card", { width, height: 600 });
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), size, `${width} px wide`);
    await close();
  }
});

test("the dark theme switches the colour tokens; the focus ring sits inside a card's edge", async () => {
  const colours = {};
  for (const theme of ["light", "dark"]) {
    const { page, close } = await scene(`scene=card&theme=${theme}`);
    colours[theme] = await page.evaluate(() => {
      const card = document.querySelector("[data-karte]");
      return { card: getComputedStyle(card).backgroundColor, ink: getComputedStyle(document.body).color, page: getComputedStyle(document.body).backgroundColor };
    });
    await page.keyboard.press("Tab");
    await page.waitForFunction(() => document.activeElement?.id === "in-card");
    const ring = await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return { style: style.outlineStyle, offset: parseFloat(style.outlineOffset), width: parseFloat(style.outlineWidth) };
    });
    assert.equal(ring.style, "solid");
    assert.ok(ring.offset + ring.width <= 0, `the ring stays inside: ${JSON.stringify(ring)}`);
    await page.screenshot({ path: screenshotPath("components", `card-${theme}`) });
    await close();
  }
  for (const key of ["card", "ink", "page"]) assert.notEqual(colours.light[key], colours.dark[key], key);
  assert.equal(colours.light.card, "rgb(255, 255, 255)");
});

test("the action menu by keyboard: enabled items with wrap-around, Escape back to its button, a dialog from an item", async () => {
  const { page, close } = await scene("scene=menu");
  const more = page.getByRole("button", { name: "More" });
  await more.click();
  // The first enabled item takes the focus once the menu is placed.
  await page.waitForFunction(() => document.activeElement?.textContent === "Rename");
  const steps = [["ArrowDown", "Copy"], ["ArrowDown", "Delete"], ["ArrowDown", "Rename"], ["ArrowUp", "Delete"], ["Home", "Rename"], ["End", "Delete"]];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), expected, key);
  }
  await page.keyboard.press("Escape");
  await page.getByRole("menu").waitFor({ state: "detached" });
  assert.equal(await focused(page), "More");

  await more.click();
  await page.waitForFunction(() => document.activeElement?.textContent === "Rename");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await page.getByRole("menu").waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => document.body.dataset.chosen), "Copy");

  // The dialog remembers the menu item, which is gone when it closes.
  await more.click();
  await page.waitForFunction(() => document.activeElement?.textContent === "Rename");
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: "Rename" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "More");
  await close();
});

test("the plain dialog frame: rules, faded edges, a thin ring, Tab inside and the focus back", async () => {
  const { page, close } = await scene("scene=plain", { width: 800, height: 600 });
  await page.click("#opener");
  const dialog = page.getByRole("dialog", { name: "Notes" });
  await dialog.waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute("role") === "dialog");
  const look = await page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const panel = document.querySelector(".schlicht");
    const body = document.querySelector(".schlicht-inhalt");
    return {
      backdrop: style(".schlicht-grund").backgroundColor,
      panel: [panel.getBoundingClientRect().width, panel.getBoundingClientRect().height, style(".schlicht").borderRadius],
      title: [style(".schlicht-titel").fontSize, style(".schlicht-titel").fontWeight, style(".schlicht-titel").fontFamily],
      rules: [style(".schlicht-kopf").borderBottomWidth, style(".schlicht-fuss").borderTopWidth],
      fade: style(".schlicht-inhalt").webkitMaskImage || style(".schlicht-inhalt").maskImage,
      scrolls: body.scrollHeight > body.clientHeight,
    };
  });
  assert.equal(look.backdrop, "rgba(0, 0, 0, 0.5)");
  assert.ok(look.panel[0] <= 512 && look.panel[1] <= 600 - 48, `the panel ${look.panel}`);
  assert.equal(look.panel[2], "8px");
  assert.deepEqual(look.title.slice(0, 2), ["16px", "600"]);
  assert.ok(!look.title[2].includes("Georgia"), `not the serif face: ${look.title[2]}`);
  assert.deepEqual(look.rules, ["1px", "1px"]);
  assert.match(look.fade, /linear-gradient.*10px.*calc\(100% - 20px\)/);
  assert.ok(look.scrolls, "the long body scrolls");

  const forward = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press("Tab");
    forward.push(await focused(page));
  }
  assert.deepEqual(forward, ["Close", "Always", "done", "Close"]);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focused(page), "done");
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return { outline: style.outlineStyle, shadow: style.boxShadow };
  });
  assert.equal(ring.outline, "none", "not the page's thick outline");
  assert.match(ring.shadow, /0px 0px 0px 1px/, "a thin ring");
  assert.equal(await page.evaluate(() => document.body.style.overflow), "hidden");
  await page.screenshot({ path: screenshotPath("components", "plain-dialog") });
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  await page.waitForFunction(() => document.activeElement?.id === "opener");
  assert.equal(await page.evaluate(() => document.body.style.overflow), "");
  await close();
});

test("a plain dialog that cannot be dismissed has no close button and keeps Escape and the backdrop", async () => {
  const { page, close } = await scene("scene=plain&dismissible=no");
  await page.click("#opener");
  const dialog = page.getByRole("dialog", { name: "Notes" });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("button", { name: "Close" }).count(), 0);
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  assert.equal(await dialog.count(), 1);
  await close();
});

test("a tooltip goes with its element: a closed dialog's button, an opened list", async () => {
  const { page, close } = await scene("scene=plain");
  await page.click("#opener");
  const closeButton = page.getByRole("dialog").getByRole("button", { name: "Close" });
  await closeButton.hover();
  await page.getByRole("tooltip", { name: "Close" }).waitFor();
  await closeButton.click();
  await page.getByRole("dialog").waitFor({ state: "detached" });
  assert.equal(await page.getByRole("tooltip").count(), 0, "no tooltip left on the page");
  await close();

  // The search field's clear button goes once the field is empty.
  const search = await scene("scene=dialog");
  await search.page.click("#opener");
  await search.page.getByPlaceholder("Find a word").fill("tree");
  await search.page.getByRole("button", { name: "Clear search" }).hover();
  await search.page.getByRole("tooltip", { name: "Clear search" }).waitFor();
  await search.page.getByRole("button", { name: "Clear search" }).click();
  await search.page.getByRole("button", { name: "Clear search" }).waitFor({ state: "detached" });
  assert.equal(await search.page.getByRole("tooltip").count(), 0, "no tooltip left by the clear button");
  await search.close();

  const select = await scene("scene=select&items=4&at=bottom");
  const button = select.page.getByRole("button", { name: "Item" });
  await button.hover();
  const tip = select.page.getByRole("tooltip", { name: "Item 3" });
  await tip.waitFor();
  const [tipBox, buttonBox] = [await tip.boundingBox(), await button.boundingBox()];
  assert.ok(tipBox.y + tipBox.height <= buttonBox.y, "above its button");
  await button.click();
  await select.page.getByRole("listbox").waitFor();
  assert.equal(await select.page.getByRole("tooltip").count(), 0, "no tooltip over the open list");
  await select.close();
});
