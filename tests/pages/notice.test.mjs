// The notice card page in its window: cards pushed by the core's events,
// their texts, the card height sent to the core, and what clicks send.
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

const LABEL = "notice_overlay";
let nextId = 1;
const card = (fields = {}) => ({
  id: nextId++,
  level: "info",
  title_key: "notice.commandCopiedTitle",
  body_key: "notice.commandNotWrittenCopied",
  values: {},
  undo: null,
  action: null,
  ...fields,
});

async function noticePage(options) {
  const opened = await openPage(browser, host, LABEL, options);
  await host.waitForListen(LABEL, ["show-notice", "hide-notice"], opened.since);
  return opened;
}

// Shows `shown` and waits until its card is drawn; returns its texts.
async function show(page, shown) {
  await host.emit("show-notice", shown);
  await page.waitForFunction((id) => document.querySelector(`.card.visible[data-id="${id}"]`) !== null, shown.id, {
    timeout: 5000,
  });
  return page.evaluate(() => ({
    title: document.querySelector(".card .title")?.textContent ?? null,
    body: document.querySelector(".card .body")?.textContent ?? null,
    button: document.querySelector(".card .button")?.textContent ?? null,
  }));
}

const callsSince = async (since) => (await host.state()).calls.slice(since).filter((c) => c.label === LABEL);

test("card texts: the page's paste keys, the card's own value first, a title alone", async () => {
  const opened = await noticePage();
  const rows = [
    [card(), { title: "Change is on the clipboard", body: "The field does not accept the change. It is on the clipboard, press Ctrl + V to paste it." }],
    [card({ values: { paste: "Shift + Insert" } }), { body: "The field does not accept the change. It is on the clipboard, press Shift + Insert to paste it." }],
    [card({ body_key: "" }), { title: "Change is on the clipboard", body: null }],
  ];
  for (const [shown, expected] of rows) {
    const texts = await show(opened.page, shown);
    for (const [key, value] of Object.entries(expected)) assert.equal(texts[key], value, `${key} of ${JSON.stringify(shown)}`);
  }
  await opened.close();
});

test("the card's height goes to the core, again when a longer text makes it taller", async () => {
  const opened = await noticePage();
  await show(opened.page, card({ body_key: "" }));
  const height = await opened.page.evaluate(() => document.querySelector(".card").getBoundingClientRect().height);
  const fit = await host.waitForCall((c) => c.label === LABEL && c.cmd === "fit_notice_to_card" && c.args.height === height, "the card height");
  assert.ok(fit.args.height > 0);
  await opened.page.screenshot({ path: screenshotPath("notice", "en"), animations: "disabled" });

  await opened.page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_app_language_setting", { language: "de" }));
  try {
    const german = await show(opened.page, card());
    assert.equal(german.title, "Änderung liegt in der Zwischenablage");
    const taller = await opened.page.evaluate(() => document.querySelector(".card").getBoundingClientRect().height);
    assert.ok(taller > height, `German card ${taller} px, English ${height} px`);
    await host.waitForCall((c) => c.label === LABEL && c.cmd === "fit_notice_to_card" && c.args.height === taller, "the taller height");
    await opened.page.screenshot({ path: screenshotPath("notice", "de"), animations: "disabled" });
  } finally {
    await opened.page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_app_language_setting", { language: "en" }));
    await opened.close();
  }
});

test("clicks: the card dismisses by id; undo and actions go first, then the dismissal", async () => {
  const rows = [
    { shown: card(), click: ".notice-page", sends: [] },
    { shown: card({ undo: { kind: "word", word: "Parlavo" } }), click: ".card .button", sends: [["revert_learned_word", { word: "Parlavo" }]] },
    {
      shown: card({ action: { id: "check_microphone", label_key: "notice.checkMicrophone" } }),
      click: ".card .button",
      sends: [["perform_notice_action", { action: "check_microphone" }]],
    },
  ];
  for (const row of rows) {
    const opened = await noticePage();
    await show(opened.page, row.shown);
    const since = (await host.state()).calls.length;
    await opened.page.click(row.click);
    await host.waitForCall((c) => c.label === LABEL && c.cmd === "dismiss_notice" && c.args.id === row.shown.id, "dismiss_notice");
    const sent = (await callsSince(since)).filter((c) => c.cmd !== "fit_notice_to_card").map((c) => [c.cmd, c.args]);
    assert.deepEqual(sent, [...row.sends, ["dismiss_notice", { id: row.shown.id }]]);
    await opened.close();
  }
});

test("a second click on Undo while the first is under way does nothing", async () => {
  const opened = await noticePage();
  const shown = card({ undo: { kind: "word", word: "Parlavo" } });
  await show(opened.page, shown);
  const since = (await host.state()).calls.length;
  await opened.page.evaluate(() => {
    const button = document.querySelector(".card .button");
    button.click();
    button.click();
  });
  await host.waitForCall((c) => c.label === LABEL && c.cmd === "dismiss_notice" && c.args.id === shown.id, "dismiss_notice");
  const reverts = (await callsSince(since)).filter((c) => c.cmd === "revert_learned_word");
  assert.equal(reverts.length, 1);
  await opened.close();
});
