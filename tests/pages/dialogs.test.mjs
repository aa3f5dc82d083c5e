// The application frame's dialogs on the real core: What's New from the
// release notes this build ships, and the update dialog fed by the core's
// update events (this host has no updater: its install answer is held).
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

// Rows and dialogs that read services this host does not run log that.
const ABSENT_SERVICES = /^(Failed to read|Failed to load|The crash reports could not be read)/;

async function appPage(options) {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "the previous main page's end");
  const opened = await openPage(browser, host, "main", options);
  opened.close = async () => {
    await opened.context.close();
    const unexpected = opened.problems.filter((line) => !ABSENT_SERVICES.test(line));
    if (unexpected.length) throw new Error(`unexpected console errors: ${JSON.stringify(unexpected)}`);
  };
  return opened;
}

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__PARLAVO_IPC__.invoke(c, a), [cmd, args]);

test("What's New shows the unseen note with its image, in light and dark, and remembers it", async () => {
  for (const scheme of ["light", "dark"]) {
    const opened = await appPage({ colorScheme: scheme });
    const { page } = opened;
    await invoke(page, "finish_onboarding", {});
    await invoke(page, "change_show_whats_new_on_update_setting", { enabled: true });
    await invoke(page, "change_whats_new_last_seen_version_setting", { version: "0.8.4" });
    await invoke(page, "change_theme_setting", { theme: scheme });
    await page.reload();
    await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
    const dialog = page.getByRole("dialog", { name: "New in Parlavo v0.9.0" });
    await dialog.waitFor();
    await page.waitForFunction(() => document.querySelector(".notiz img")?.naturalWidth === 800);
    await page.screenshot({ path: screenshotPath("dialogs", `whats-new-${scheme}`) });
    await dialog.getByRole("button", { name: "Close" }).click();
    await waitUntil(async () => (await invoke(page, "get_app_settings", {})).whats_new_last_seen_version === "0.9.0", "the seen version stored");
    await page.reload();
    await page.getByRole("button", { name: "Open stats", exact: true }).waitFor();
    assert.equal(await page.getByRole("dialog").count(), 0);
    await invoke(page, "change_theme_setting", { theme: "light" });
    await opened.close();
  }
});

test("a found update: the pill, the dialog's notes, and a download that cannot be closed", async () => {
  const opened = await appPage();
  const { page } = opened;
  await page.getByRole("button", { name: "Open stats", exact: true }).waitFor();
  await host.waitForCall((c) => c.label === "main" && c.cmd === "plugin:event|listen" && c.args.event === "update-state", "the update subscription");
  await host.emit("update-state", { found: { version: "1.1.0", notes: "Faster start.\n\n- Sharper recognition\n- A calmer pill" } }, "main");
  await page.getByRole("button", { name: "Update available" }).click();
  const dialog = page.getByRole("dialog", { name: "Version 1.1.0 available" });
  await dialog.waitFor();
  assert.deepEqual(await dialog.getByRole("listitem").allTextContents(), ["Sharper recognition", "A calmer pill"]);
  await page.evaluate(() => (window.__PARLAVO_BRIDGE_HOLD__ = { cmd: "updater_install", ms: 60_000 }));
  await dialog.getByRole("button", { name: "Download and install" }).click();
  await host.emit("updater-progress", { downloaded: 42, total: 100 }, "main");
  await dialog.getByText("Downloading, 42%").waitFor();
  await page.keyboard.press("Escape");
  assert.equal(await dialog.count(), 1);
  await page.screenshot({ path: screenshotPath("dialogs", "update-downloading-light") });
  await opened.close();
});

test("the licences from the version menu: the models and the software notices, read once", async () => {
  const opened = await appPage();
  const { page } = opened;
  await page.getByRole("button", { name: "Open stats", exact: true }).waitFor();
  const reads = async () => (await host.state()).calls.slice(opened.since).filter((c) => c.cmd === "get_third_party_notices").length;
  for (let round = 0; round < 2; round++) {
    await page.getByRole("button", { name: "v1.0.5" }).click();
    await page.getByRole("menuitem", { name: "Open-source licences" }).click();
    const dialog = page.getByRole("dialog", { name: "Licence notices" });
    await dialog.getByRole("heading", { name: "Front-end packages" }).waitFor();
    for (const model of ["Moonshine Tiny (English)", "Moonshine Base (English)", "Silero VAD v4"]) await dialog.getByText(model).waitFor();
    if (round === 0) await page.screenshot({ path: screenshotPath("dialogs", "licences-light") });
    await dialog.getByRole("button", { name: "Close", exact: true }).last().click();
    await dialog.waitFor({ state: "detached" });
  }
  assert.equal(await reads(), 1);
  await opened.close();
});

test("the licence notices wrap their long lines at the window's default size and are marked English, in both languages", async () => {
  const rows = [
    { code: "en", menu: "Open-source licences", title: "Licence notices", close: "Close" },
    { code: "de", menu: "Open-Source-Lizenzen", title: "Lizenzhinweise", close: "Schließen" },
  ];
  for (const row of rows) {
    const opened = await appPage();
    const { page } = opened;
    await invoke(page, "finish_onboarding", {});
    await invoke(page, "change_app_language_setting", { language: row.code });
    await page.reload();
    await page.getByRole("button", { name: "v1.0.5" }).click();
    await page.getByRole("menuitem", { name: row.menu }).click();
    const dialog = page.getByRole("dialog", { name: row.title });
    await dialog.getByRole("heading", { name: "Front-end packages" }).waitFor();
    // Every licence text open too: the models' long lines as well.
    for (const summary of await dialog.locator(".lizenz-modell summary").all()) await summary.click();
    const laidOut = await page.evaluate(() => {
      const list = document.querySelector(".lizenzen");
      const edge = list.getBoundingClientRect().right;
      // The elements that stick out of the list or scroll sideways themselves.
      const wide = [...list.querySelectorAll("*")]
        .filter((el) => el.getBoundingClientRect().right > edge + 0.5 || el.scrollWidth > el.clientWidth + 1)
        .map((el) => `${el.tagName.toLowerCase()}.${el.className}`);
      return {
        sideways: list.scrollWidth > list.clientWidth || list.closest(".dialog-inhalt").scrollWidth > list.closest(".dialog-inhalt").clientWidth,
        wide: [...new Set(wide)],
        english: [...list.querySelectorAll(".notiz, .lizenz-modell details > div")].map((el) => el.closest("[lang]")?.lang),
      };
    });
    assert.equal(laidOut.sideways, false, `${row.code}: ${JSON.stringify(laidOut.wide)}`);
    assert.deepEqual(laidOut.wide, [], row.code);
    assert.ok(laidOut.english.length > 1, row.code);
    assert.ok(laidOut.english.every((lang) => lang === "en"), `${row.code}: ${JSON.stringify(laidOut.english)}`);
    // The picture at the first licence text of the notices.
    await page.evaluate(() => document.querySelector(".lizenzen .notiz pre").scrollIntoView());
    await page.screenshot({ path: screenshotPath("dialogs", `licences-wrapped-${row.code}`) });
    await dialog.getByRole("button", { name: row.close, exact: true }).last().click();
    await invoke(page, "change_app_language_setting", { language: "en" });
    await opened.close();
  }
});
