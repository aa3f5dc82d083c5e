// The settings page on the real core: every category drawn, the search,
// the debug rows, the volume slider's writes and the stored values shown.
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

async function waitUntil(check, what) {
  for (const end = Date.now() + 10_000; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

// This host runs the settings store and the model catalogue only: the
// rows that read the microphone, the account, the tiers, the rank or the
// updater log that they could not.
const ABSENT_SERVICES = /^(Failed to read|Failed to load|The crash reports could not be read)/;

async function settingsPage(options) {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "the previous main page's end");
  const opened = await openPage(browser, host, "main", options);
  const { page } = opened;
  await page.evaluate(() => window.__PARLAVO_IPC__.invoke("finish_onboarding", {}));
  await page.reload();
  await page.getByRole("button", { name: /^(Settings|Einstellungen)$/ }).click();
  await page.getByRole("heading", { level: 1, name: /^(Settings|Einstellungen)$/ }).waitFor();
  opened.close = async () => {
    await opened.context.close();
    const unexpected = opened.problems.filter((line) => !ABSENT_SERVICES.test(line));
    if (unexpected.length) throw new Error(`unexpected console errors: ${JSON.stringify(unexpected)}`);
  };
  return opened;
}

const settings = (page) => page.evaluate(() => window.__PARLAVO_IPC__.invoke("get_app_settings", {}));
const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__PARLAVO_IPC__.invoke(c, a), [cmd, args]);

test("every category in light and dark, English and German", async () => {
  for (const [language, scheme] of [["en", "light"], ["en", "dark"], ["de", "light"], ["de", "dark"]]) {
    const opened = await settingsPage({ colorScheme: scheme });
    const { page } = opened;
    await invoke(page, "change_theme_setting", { theme: scheme });
    await page.reload();
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
    if (language === "de") {
      await page.getByRole("tab", { name: "App", exact: true }).click();
      await page.getByRole("button", { name: "Interface language" }).click();
      await page.getByRole("option", { name: "Deutsch" }).click();
      await page.getByRole("heading", { level: 1, name: "Einstellungen" }).waitFor();
    }
    const tabs = page.getByRole("tab");
    const count = await tabs.count();
    assert.equal(count, 7);
    for (let i = 0; i < count; i++) {
      await tabs.nth(i).click();
      await page.waitForFunction((n) => document.querySelectorAll('[role="tab"]')[n]?.getAttribute("aria-selected") === "true", i);
      const id = await page.locator('[role="tabpanel"]').getAttribute("data-category");
      await page.screenshot({ path: screenshotPath("settings", `${id}-${language}-${scheme}`), fullPage: true });
    }
    if (language === "de") await invoke(page, "change_app_language_setting", { language: "en" });
    await invoke(page, "change_theme_setting", { theme: "light" });
    await opened.close();
  }
});

test("the search fills the paste keystroke, hides debug rows until Ctrl+Shift+D, and clears on a category change", async () => {
  const opened = await settingsPage();
  const { page } = opened;
  const search = page.getByRole("textbox", { name: "Search settings" });
  await search.fill("ctrl");
  await page.locator('[data-row="erweitert.zwischenablage.nachEinfuegen"]').waitFor();
  await search.fill("unload");
  await page.getByText("No match for “unload”").waitFor();
  await page.keyboard.press("Control+Shift+D");
  await page.locator('[data-row="erweitert.debug.entladen"]').waitFor();
  await page.keyboard.press("Control+Shift+D");
  await page.getByText("No match for “unload”").waitFor();
  await search.fill("volume");
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  assert.equal(await search.inputValue(), "");
  await opened.close();
});

// The page's own record of when it sent each call.
const recordSends = (context) => context.addInitScript(() => {
  window.__SENT__ = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    try {
      const frame = JSON.parse(data);
      if (frame.t === "call") window.__SENT__.push({ at: performance.now(), cmd: JSON.parse(frame.body).cmd });
    } catch {
      // Not a call frame.
    }
    return send.call(this, data);
  };
});

test("the volume slider: arrow keys store the final value, and a drag writes at most every 150 ms", async () => {
  const opened = await settingsPage({ beforeLoad: recordSends });
  const { page } = opened;
  await invoke(page, "change_audio_feedback_setting", { enabled: true });
  await invoke(page, "change_audio_feedback_volume_setting", { volume: 0.5 });
  await page.reload();
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("tab", { name: "Output" }).click();
  const slider = page.getByRole("slider", { name: "Volume" });
  await slider.focus();
  for (let i = 0; i < 20; i++) await page.keyboard.press("ArrowRight");
  await page.getByText("70 %").waitFor();
  await waitUntil(async () => (await settings(page)).audio_feedback_volume === 0.7, "0.70 stored");

  await page.evaluate(() => (window.__SENT__.length = 0));
  const box = await slider.boundingBox();
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await page.mouse.down();
  for (let step = 0; step <= 40; step++) {
    await page.mouse.move(box.x + 2 + ((box.width - 4) * step) / 40, box.y + box.height / 2);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await page.mouse.up();
  await waitUntil(async () => (await settings(page)).audio_feedback_volume === 1, "the final value stored");
  const writes = (await page.evaluate(() => window.__SENT__)).filter((c) => c.cmd === "change_audio_feedback_volume_setting");
  const times = writes.map((c) => c.at);
  // Every write but the one on release keeps its distance from the one before.
  for (let i = 1; i < times.length - 1; i++) assert.ok(times[i] - times[i - 1] >= 149, `writes ${i - 1} and ${i} ${times[i] - times[i - 1]} ms apart`);
  assert.ok(writes.length < 41, `${writes.length} writes for 41 steps`);
  await opened.close();
});

test("a stored paste method that is not offered shows as its raw value", async () => {
  const opened = await settingsPage();
  const { page } = opened;
  await invoke(page, "change_paste_method_setting", { method: "direct" });
  await page.reload();
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("tab", { name: "Output" }).click();
  assert.equal(await page.getByRole("button", { name: "Paste as" }).textContent(), "direct");
  await page.getByRole("button", { name: "Paste as" }).click();
  await page.getByRole("option", { name: "Automatic" }).click();
  await waitUntil(async () => (await settings(page)).paste_method === "automatic", "automatic stored");
  await opened.close();
});

test("excluded apps land lower-cased in the settings, and a second spelling is refused", async () => {
  const opened = await settingsPage();
  const { page } = opened;
  await page.getByRole("tab", { name: "Privacy" }).click();
  await page.locator('[data-row="datenschutz.lernen.apps"]').getByRole("button", { name: "Change" }).click();
  const input = page.getByRole("textbox", { name: "Process name, e.g. slack" });
  await input.fill("SLACK");
  await input.press("Enter");
  const stored = async () => (await settings(page)).correction_learning_excluded_apps ?? [];
  await waitUntil(async () => (await stored()).includes("slack"), "slack stored");
  assert.ok(!(await stored()).includes("SLACK"));
  await input.fill("Slack");
  await page.getByRole("button", { name: "Add", exact: true }).click();
  assert.equal(await page.getByRole("alert").textContent(), "“slack” is already on the list.");
  await page.screenshot({ path: screenshotPath("settings", "excluded-apps-light") });
  await page.getByRole("button", { name: "Done" }).click();
  const count = (await stored()).length;
  await page.locator('[data-row="datenschutz.lernen.apps"]').getByText(`${count} apps`).waitFor();
  await opened.close();
});
