// Language and theme as the pages take them from the settings store and the
// page's own storage.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, startBrowser, startHost } from "./harness.mjs";

let host;
let browser;
let control;
before(async () => {
  host = await startHost();
  browser = await startBrowser();
  // A main page to change the settings through the core, as the main window does.
  control = await openPage(browser, host, "main");
});
after(async () => {
  await control?.close();
  await browser?.close();
  await host?.stop();
});

const setting = (cmd, args) => control.page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);

// The overlay's listening label once a recording is shown.
async function overlayLabel(opened) {
  await host.waitForListen("recording_overlay", ["show-overlay"], opened.since);
  await host.emit("show-overlay", "recording", "recording_overlay");
  await opened.page.waitForFunction(() => document.querySelector(".pill.visible") !== null, undefined, { timeout: 5000 });
  return opened.page.evaluate(() => document.querySelector(".pill.visible .label").textContent);
}

test("the stored interface language picks the windows' language", async () => {
  const rows = [
    ["de-CH", "Aufnahme läuft …"],
    ["DE", "Aufnahme läuft …"],
    ["de_DE", "Aufnahme läuft …"],
    ["en_US", "Recording …"],
    ["fr", "Recording …", /^Failed to sync language from settings:/],
  ];
  try {
    for (const [code, label, warning] of rows) {
      await setting("change_app_language_setting", { language: code });
      const opened = await openPage(browser, host, "recording_overlay");
      assert.equal(await overlayLabel(opened), label, code);
      // The page reads the language as it loads and again for each show:
      // one warning for each read when the code names no language of ours.
      const warned = opened.warnings.filter((line) => warning?.test(line));
      assert.equal(warned.length, warning ? 2 : 0, `${code}: ${JSON.stringify(opened.warnings)}`);
      await opened.close();
    }
  } finally {
    await setting("change_app_language_setting", { language: "en" });
  }
});

// Puts `entries` into the page's storage before its scripts run.
const withStorage = (entries) => (context) =>
  context.addInitScript((entries) => {
    if (location.origin === "null") return;
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, entries);

test("the stored theme applies before the core answers; an unknown one means the system's", async () => {
  const rows = [
    { name: "stored dark", storage: { "parlavo.theme": "dark" }, scheme: "light", theme: "dark" },
    { name: "older key", storage: { "zindle.theme": "dark" }, scheme: "light", theme: "dark" },
    { name: "unknown value", storage: { "parlavo.theme": "blue" }, scheme: "dark", theme: "dark" },
    { name: "unknown value, light system", storage: { "parlavo.theme": "blue" }, scheme: "light", theme: "light" },
  ];
  for (const row of rows) {
    const opened = await openPage(browser, host, "recording_overlay", {
      colorScheme: row.scheme,
      replyDelayMs: 2000,
      beforeLoad: withStorage(row.storage),
    });
    const seen = await opened.page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      replies: window.__PARLAVO_BRIDGE_REPLIES__ ?? 0,
    }));
    assert.deepEqual(seen, { theme: row.theme, replies: 0 }, row.name);
    await opened.close();
  }
});
