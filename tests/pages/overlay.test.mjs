// The recording overlay page in its window, driven by the core's events
// through the bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let host;
let browser;
before(async () => {
  host = await startHost();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const LABEL = "recording_overlay";

// An overlay page whose subscriptions are in place.
async function overlayPage(options) {
  const opened = await openPage(browser, host, LABEL, options);
  await host.waitForListen(LABEL, ["show-overlay", "overlay-mode", "mic-level", "mic-dead", "hide-overlay"], opened.since);
  return opened;
}

const send = (name, payload) => host.emit(name, payload, LABEL);

// The visible pill as the user reads it.
const pill = (page) =>
  page.evaluate(() => {
    const el = document.querySelector(".pill.visible");
    if (!el) return null;
    const text = (selector) => el.querySelector(selector)?.textContent ?? null;
    return {
      stage: el.dataset.stage,
      label: text(".label"),
      aside: text(".aside"),
      scope: text(".scope"),
      bars: [...el.querySelectorAll(".bar")].map((bar) => parseFloat(bar.style.height)),
    };
  });

// Polled by interval: under a paused page clock animation frames stop.
const untilPill = (page, check, arg) =>
  page.waitForFunction(check, arg, { timeout: 5000, polling: 50 }).then(() => pill(page));

test("what the pill shows for each sequence of events", async () => {
  const rows = [
    { name: "listening", events: [["show-overlay", "recording"]], stage: "listening", label: "Recording …" },
    { name: "unknown-word", events: [["show-overlay", "pondering"]], stage: "listening", label: "Recording …" },
    { name: "starting", events: [["show-overlay", "starting"]], stage: "starting", label: "One moment …" },
    {
      name: "command",
      events: [["show-overlay", "recording"], ["overlay-mode", { command: true, scope: "selection" }]],
      stage: "listening",
      label: "Change",
      scope: "selection",
    },
    { name: "working", events: [["show-overlay", "transcribing"]], stage: "working", label: "Turning into text …" },
    {
      name: "clipboard",
      events: [["show-overlay", "clipboard"]],
      stage: "ended",
      label: "On the clipboard",
      aside: "Ctrl + V pastes it",
    },
    { name: "failed", events: [["show-overlay", "failed"]], stage: "ended", label: "Recognition failed" },
  ];
  for (const scheme of ["light", "dark"]) {
    const opened = await overlayPage({ colorScheme: scheme });
    for (const row of rows) {
      // Back to a hidden plain pill before the row's events.
      await send("overlay-mode", { command: false, scope: null });
      await send("hide-overlay", null);
      await opened.page.waitForFunction(() => document.querySelector(".pill.visible") === null);
      for (const [name, payload] of row.events) await send(name, payload);
      const shown = await untilPill(
        opened.page,
        ([label, scope]) =>
          document.querySelector(".pill.visible .label")?.textContent === label &&
          (scope === null || document.querySelector(".pill.visible .scope")?.textContent === scope),
        [row.label, row.scope ?? null],
      ).catch(async () => assert.fail(`${row.name}: ${JSON.stringify(await pill(opened.page))}`));
      assert.equal(shown.stage, row.stage, row.name);
      assert.equal(shown.aside, row.aside ?? null, row.name);
      await opened.page.screenshot({ path: screenshotPath("overlay", `${row.name}-${scheme}`), animations: "disabled" });
    }
    await opened.close();
  }
});

test("no signal flattens the bars until the next show", async () => {
  const opened = await overlayPage();
  await send("show-overlay", "recording");
  await send("mic-dead", true);
  const dead = await untilPill(opened.page, () => document.querySelector(".pill.visible .label")?.textContent === "No signal");
  assert.ok(dead.bars.length > 0 && dead.bars.every((h) => h === 2), JSON.stringify(dead.bars));
  await send("show-overlay", "recording");
  const back = await untilPill(opened.page, () => document.querySelector(".pill.visible .label")?.textContent === "Recording …");
  assert.ok(back.bars.every((h) => h === 3), JSON.stringify(back.bars));
  await opened.close();
});

test("level bars settle at the heights of their smoothed level", async () => {
  // 3 px at silence, 15 px at full level, 3 + level^0.7 × 12 between, in
  // whole pixels.
  for (const [level, height] of [[0, 3], [0.3, Math.round(3 + Math.pow(0.3, 0.7) * 12)], [1, 15]]) {
    const opened = await overlayPage();
    await send("show-overlay", "recording");
    await untilPill(opened.page, () => document.querySelector(".pill.visible") !== null);
    for (let i = 0; i < 40; ++i) await send("mic-level", new Array(16).fill(level));
    await opened.page
      .waitForFunction(
        (height) => [...document.querySelectorAll(".pill.visible .bar")].every((bar) => Math.abs(parseFloat(bar.style.height) - height) < 0.01),
        height,
        { timeout: 5000 },
      )
      .catch(async () => assert.fail(`level ${level}: ${JSON.stringify((await pill(opened.page)).bars)}, want ${height}`));
    await opened.close();
  }
});

test("at the top the pill sits 12 px below the window's top edge", async () => {
  const opened = await overlayPage();
  await opened.page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_overlay_position_setting", { position: "top" }));
  try {
    await send("show-overlay", "recording");
    await untilPill(opened.page, () => document.querySelector(".stage.top .pill.visible") !== null);
    const top = await opened.page.evaluate(() => document.querySelector(".pill").getBoundingClientRect().top);
    assert.equal(top, 12);
  } finally {
    await opened.page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_overlay_position_setting", { position: "bottom" }));
    await opened.close();
  }
});

test("'taking longer' appears after 3,000 ms of work", async () => {
  const opened = await overlayPage({ beforeLoad: (context) => context.clock.install() });
  // The page's effects run after a frame: let the first frame pass before
  // the page's time stands still.
  await opened.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  // The pause must lie ahead of the page's clock, which runs on meanwhile:
  // far enough ahead that a busy machine cannot overtake it.
  await opened.page.clock.pauseAt((await opened.page.evaluate(() => Date.now())) + 60_000);
  await send("show-overlay", "transcribing");
  await untilPill(opened.page, () => document.querySelector(".pill.visible .label")?.textContent === "Turning into text …");
  // The timer starts with the frame that shows the pill; the exact edge is
  // a unit test's.
  await opened.page.clock.runFor(2900);
  assert.equal((await pill(opened.page)).aside, null);
  await opened.page.clock.runFor(200);
  const later = await untilPill(opened.page, () => document.querySelector(".pill.visible .aside") !== null);
  assert.equal(later.aside, "this is taking a bit longer");
  await opened.close();
});

test("a show whose settings read is slow cannot leave the pill on the older state", async () => {
  const opened = await overlayPage();
  // Everything the page asked while starting is answered first.
  await opened.page.waitForFunction(() => window.__PARLAVO_BRIDGE_REPLIES__ === window.__PARLAVO_BRIDGE_CALLS__);
  await opened.page.evaluate(() => {
    window.__PARLAVO_BRIDGE_HOLD__ = { cmd: "get_app_settings", ms: 300 };
  });
  await send("show-overlay", "recording");
  await send("show-overlay", "transcribing");
  // Both shows' reads answered, the held one last.
  await opened.page.waitForFunction(
    () => window.__PARLAVO_BRIDGE_HOLD__ === null && window.__PARLAVO_BRIDGE_REPLIES__ === window.__PARLAVO_BRIDGE_CALLS__,
    undefined,
    { timeout: 5000 },
  );
  const shown = await pill(opened.page);
  assert.equal(shown?.stage, "working", JSON.stringify(shown));
  await opened.close();
});

test("the cancel button asks the core to cancel, as the overlay window", async () => {
  const opened = await overlayPage();
  await send("show-overlay", "recording");
  await untilPill(opened.page, () => document.querySelector(".pill.visible button.cancel") !== null);
  await opened.page.click("button.cancel");
  await host.waitForCall((c) => c.cmd === "cancel_operation" && c.label === LABEL, "cancel_operation");
  await opened.close();
});

test("from recording to transcribing the pill holds the new state's text alone, in both languages", async () => {
  const control = await openPage(browser, host, "main");
  const language = (code) =>
    control.page.evaluate((code) => window.__PARLAVO_IPC__.invoke("change_app_language_setting", { language: code }), code);
  const rows = [
    { code: "en", recording: "Recording …", working: "Turning into text …" },
    { code: "de", recording: "Aufnahme läuft …", working: "Wird zu Text …" },
  ];
  try {
    for (const row of rows) {
      await language(row.code);
      const opened = await overlayPage();
      for (const [state, label] of [["recording", row.recording], ["transcribing", row.working]]) {
        await send("show-overlay", state);
        await untilPill(opened.page, (label) => document.querySelector(".pill.visible .label")?.textContent === label, label);
        // Everything the pill holds, drawn or not: no piece of the state before.
        const held = await opened.page.evaluate(() => {
          const el = document.querySelector(".pill.visible");
          return { text: el.textContent, parts: [...el.children].map((child) => child.className) };
        });
        assert.equal(held.text, label, `${row.code} ${state}`);
        const parts = state === "recording" ? ["cancel", "bars", "label"] : ["dot busy", "label"];
        assert.deepEqual(held.parts, parts, `${row.code} ${state}`);
        await opened.page.screenshot({ path: screenshotPath("overlay", `${state}-${row.code}`), animations: "disabled" });
      }
      await opened.close();
    }
  } finally {
    await language("en");
    await control.close();
  }
});
