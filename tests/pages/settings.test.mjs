// The settings page on the real core: every category drawn, the search,
// the debug rows, the volume slider's writes and the stored values shown.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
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

async function settingsPage(options, target = host) {
  await waitUntil(async () => !(await target.state()).pages.includes("main"), "the previous main page's end");
  const opened = await openPage(browser, target, "main", options);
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

test("closing the tier dialog the place list opened hands back the focus alone: no click, no list opened by a held key, no tooltip looking like one", async () => {
  const opened = await settingsPage();
  const { page } = opened;
  await page.getByRole("tab", { name: "Privacy" }).click();
  const place = page.getByRole("button", { name: "Recognition", exact: true });
  const dialog = page.getByRole("dialog", { name: "Recognition on this device" });
  // Every click the list's button receives from here on.
  await place.evaluate((button) => {
    window.__placeClicks = 0;
    button.addEventListener("click", () => window.__placeClicks++);
  });
  for (const how of ["mouse", "keyboard"]) {
    // From the server, with no tier on this machine yet: the choice of the
    // device opens the tier dialog.
    await place.click();
    await page.getByRole("option", { name: "Through Parlavo" }).click();
    await waitUntil(async () => (await settings(page)).recognition_mode === "hosted", "the server chosen");
    await page.evaluate(() => (window.__PARLAVO_BRIDGE_ANSWER__ = { cmd: "local_recognition_is_possible", value: false }));
    await place.click();
    await page.getByRole("option", { name: "On this device" }).click();
    await dialog.waitFor();
    const before = await page.evaluate(() => window.__placeClicks);
    const done = dialog.getByRole("button", { name: /^(Close|Done)$/ }).last();
    if (how === "mouse") await done.click();
    else {
      // Enter held a moment: its repeats come after the dialog is gone.
      await done.focus();
      await page.keyboard.down("Enter");
      await dialog.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Recognition");
      for (let i = 0; i < 3; i++) await page.keyboard.down("Enter");
      await page.keyboard.up("Enter");
    }
    await dialog.waitFor({ state: "detached" });
    // The focus goes back to the list's button once the dialog is gone.
    await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Recognition");
    const after = await page.evaluate(() => ({
      clicks: window.__placeClicks,
      list: document.querySelector("[role=listbox]") !== null,
      expanded: document.activeElement.getAttribute("aria-expanded"),
      tooltips: [...document.querySelectorAll("[role=tooltip]")].map((e) => e.textContent),
    }));
    assert.deepEqual(after, { clicks: before, list: false, expanded: "false", tooltips: [] }, how);
  }
  await opened.close();
});

test("a tier's download label stays on one line in both languages", async () => {
  const opened = await settingsPage();
  const { page } = opened;
  // The tier row shows with recognition on the device.
  await invoke(page, "change_recognition_mode_setting", { mode: "local" });
  for (const [language, label] of [["de", "Lädt, 42 %"], ["en", "Downloading, 42%"]]) {
    await invoke(page, "change_app_language_setting", { language });
    await page.reload();
    await page.getByRole("button", { name: /^(Settings|Einstellungen)$/ }).click();
    await page.getByRole("tab", { name: language === "de" ? "Datenschutz" : "Privacy" }).click();
    await page.locator('[data-row="datenschutz.erkennung.stufe"]').waitFor();
    // The dialog's tiers as the core has them, the first one downloading.
    const tiers = await invoke(page, "tier_options", {});
    tiers[0].downloading = true;
    await page.evaluate((value) => (window.__PARLAVO_BRIDGE_ANSWER__ = { cmd: "tier_options", value }), tiers);
    const since = (await host.state()).calls.length;
    await page.locator('[data-row="datenschutz.erkennung.stufe"]').getByRole("button").click();
    await host.waitForListen("main", ["model-download-progress"], since);
    await host.emit("model-download-progress", { model_id: tiers[0].id, percentage: 42 }, "main");
    const text = page.locator(".stufe-fortschritt span").getByText(label, { exact: true });
    await text.waitFor();
    const lines = await text.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
    assert.equal(lines, 1, language);
    await page.screenshot({ path: screenshotPath("settings", `tier-download-${language}`) });
    await page.keyboard.press("Escape");
  }
  await invoke(page, "change_app_language_setting", { language: "en" });
  await opened.close();
});

test("on a tier that cannot detect the language the row reads Automatic, and the dialog says why, in both languages", async () => {
  // The current model is the light tier this build made, which knows one
  // language and no detection.
  const data = mkdtempSync(path.join(tmpdir(), "parlavo-settings-language-"));
  writeFileSync(path.join(data, "settings_store.json"), JSON.stringify({ settings: { selected_model: "tier-light", selected_language: "auto", show_whats_new_on_update: false } }));
  const own = await startHost({ args: ["--data-dir", data] });
  try {
    const opened = await settingsPage(undefined, own);
    const { page } = opened;
    const models = await invoke(page, "get_available_models", {});
    const light = (Array.isArray(models) ? models : models.data).find((m) => m.id === "tier-light");
    assert.equal(light.supports_language_detection, false);
    const texts = {
      en: { tab: "Dictation", row: "Dictation language", auto: "Automatic", reason: "Automatic, not available with this model" },
      de: { tab: "Diktat", row: "Diktiersprache", auto: "Automatisch", reason: "Automatisch, mit diesem Modell nicht verfügbar" },
    };
    for (const [language, text] of Object.entries(texts)) {
      await invoke(page, "change_app_language_setting", { language });
      await page.reload();
      await page.getByRole("button", { name: /^(Settings|Einstellungen)$/ }).click();
      await page.getByRole("tab", { name: text.tab, exact: true }).click();
      const picker = page.getByRole("button", { name: text.row, exact: true });
      await picker.waitFor();
      const shown = await picker.locator(".auswahlknopf-text").evaluate((el) => ({ text: el.textContent, cut: el.scrollWidth > el.clientWidth }));
      assert.deepEqual(shown, { text: text.auto, cut: false }, language);
      await page.locator('[data-row="diktat.sprache.sprache"]').screenshot({ path: screenshotPath("settings", `language-row-${language}`) });
      await picker.click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText(text.reason, { exact: true }).waitFor();
      await page.screenshot({ path: screenshotPath("settings", `language-dialog-${language}`) });
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
    await opened.close();
  } finally {
    await own.stop();
    rmSync(data, { recursive: true, force: true });
  }
});
