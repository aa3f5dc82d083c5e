// The Privacy and Account settings and the crash dialog on the real core,
// signed in at the fake of the maker's service: clearing the real history
// database, signing out and deleting the account as the service answers,
// and crash reports written by the diagnostics subsystem and sent there.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { appPage, invoke, openPages, screenshotPath, startBrowser, startHost, waitUntil } from "./harness.mjs";

let host;
let browser;
let work;
before(async () => {
  work = mkdtempSync(path.join(tmpdir(), "parlavo-settings-service-"));
  const seed = path.join(work, "seed.json");
  const now = Math.floor(Date.now() / 1000);
  writeFileSync(seed, JSON.stringify([1, 2, 3].map((n) => ({ timestamp: now - n * 60, raw: `dictation ${n}`, app: "Mail", duration_ms: 1000 }))));
  host = await startHost({ args: ["--fake-service", "--crash-reports", "--seed", seed] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});


async function fake(target, method, command, body) {
  const answer = await fetch(`${target.service}/_fake-service/${command}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  if (!answer.ok) throw new Error(`fake ${command}: ${answer.status} ${await answer.text()}`);
  return answer.json();
}
const script = (target, rules) => fake(target, "POST", "script", rules);

// This host runs no model catalogue downloads, updater or rank: rows that
// read those log that they could not.
const ABSENT_SERVICES = /^(Failed to read|Failed to load)/;

afterEach(async () => {
  for (const opened of openPages) await opened.context.close();
  openPages.clear();
});

const mainPage = (target, category, options = {}) => appPage(browser, target, { category, allowed: ABSENT_SERVICES, ...options });

const toast = (page, text) => page.locator("[data-toast]").filter({ hasText: text }).waitFor();

test("clearing the history empties the database; the dialog cannot be closed while it runs", async () => {
  const opened = await mainPage(host, "Privacy", { clock: true });
  const { page } = opened;
  assert.equal((await invoke(page, "get_history_entries", { cursor: null, limit: null })).entries.length, 3);
  await page.locator('[data-row="datenschutz.verlauf.loeschen"]').getByRole("button", { name: "Delete …" }).click();
  const dialog = page.getByRole("dialog", { name: "Delete the entire history" });
  // The core's answer held back in the page until the test moves the clock.
  await page.evaluate(() => (window.__PARLAVO_BRIDGE_HOLD__ = { cmd: "clear_history", ms: 60_000 }));
  await dialog.getByRole("button", { name: "Delete", exact: true }).click();
  // The bridge takes the hold down when the core's answer arrives.
  await waitUntil(() => page.evaluate(() => window.__PARLAVO_BRIDGE_HOLD__ === null), "the answer held in the page");
  await waitUntil(() => dialog.getByRole("button", { name: "Cancel" }).isDisabled(), "Cancel disabled");
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  assert.ok(await dialog.isVisible(), "the dialog stays while deleting");
  await page.clock.fastForward(60_000);
  await toast(page, "3 dictations deleted.");
  await dialog.waitFor({ state: "detached" });
  assert.equal((await invoke(page, "get_history_entries", { cursor: null, limit: null })).entries.length, 0);
  await opened.close();
});

test("crash reports: 2 more, 1 more, none; switching on stores always and sends the rest", async () => {
  const opened = await mainPage(host);
  const { page } = opened;
  const report = (n) => invoke(page, "report_window_error", { message: `window fault ${n}`, source: null });
  for (const n of [1, 2, 3]) await report(n);
  const dialog = page.getByRole("dialog", { name: "Unexpected shutdown" });
  await dialog.getByText("2 more", { exact: true }).waitFor();
  await page.screenshot({ path: screenshotPath("dialogs", "crash-light-en") });
  // The reports wait in the data folder: a reload in German and dark asks again.
  // Its footer keeps the switch whole and every button inside the panel.
  const texts = {
    de: ["Unerwartet beendet", "Berichte ab jetzt automatisch senden", "Bericht senden"],
    en: ["Unexpected shutdown", "Send reports automatically from now on", "Send report"],
  };
  for (const [language, theme] of [["de", "dark"], ["en", "light"]]) {
    const [title, always, send] = texts[language];
    await invoke(page, "change_app_language_setting", { language });
    await invoke(page, "change_theme_setting", { theme });
    await page.reload();
    await page.waitForFunction((s) => document.documentElement.dataset.theme === s, theme);
    const shown = page.getByRole("dialog", { name: title });
    await shown.waitFor();
    // The body's paragraph spans the panel's content width.
    const content = await shown.locator(".schlicht-inhalt p").first().boundingBox();
    const toggle = await shown.getByRole("switch", { name: always }).boundingBox();
    const button = await shown.getByRole("button", { name: send }).boundingBox();
    assert.ok(toggle.width >= 36 && toggle.height >= 20, `${language}: the switch ${toggle.width}×${toggle.height}`);
    const [end, edge] = [button.x + button.width, content.x + content.width];
    assert.ok(end <= edge + 1, `${language}: "${send}" ends at ${end}, the content at ${edge}`);
    if (language === "de") await page.screenshot({ path: screenshotPath("dialogs", "crash-dark-de") });
  }
  await dialog.getByText("2 more", { exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Do not send" }).click();
  await dialog.getByText("1 more", { exact: true }).waitFor();
  await dialog.getByRole("button", { name: "Send report" }).click();
  await waitUntil(async () => (await dialog.getByText(/more$/).count()) === 0 && (await dialog.getByRole("button", { name: "Send report" }).isEnabled()), "the last report alone");
  const sent = async () => (await fake(host, "GET", "journal")).filter((e) => e.method === "POST" && e.path === "/v1/messages")
    .map((e) => JSON.parse(e.body).body).filter((body) => body.startsWith("Crash report:"));
  assert.equal((await sent()).length, 1);

  for (const n of [4, 5]) await report(n);
  await dialog.getByText("2 more", { exact: true }).waitFor();
  await dialog.getByRole("switch", { name: "Send reports automatically from now on" }).click();
  await dialog.getByRole("button", { name: "Send report" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal((await invoke(page, "get_app_settings")).crash_reports, "always");
  // The rest go out after the dialog has closed: wait for them to be sent.
  await waitUntil(async () => (await sent()).length >= 4 && (await invoke(page, "crash_reports_pending")).length === 0,
    "the other reports sent", 30_000);
  const bodies = await sent();
  assert.equal(bodies.length, 4);
  for (const n of [2, 3, 4, 5]) assert.ok(bodies.some((b) => b.includes(`window fault ${n}`)), `report ${n} sent`);
  assert.ok(!bodies.some((b) => b.includes("window fault 1")), "the report not to send stays unsent");
  assert.deepEqual(await invoke(page, "crash_reports_pending"), []);
  await invoke(page, "update_crash_reports", { choice: "ask" });
  await opened.close();
});

test("sign-out: unconfirmed keeps the address, confirmed signs out", async () => {
  const opened = await mainPage(host, "Account");
  const { page } = opened;
  const address = page.locator('[data-row="konto.konto.adresse"]');
  await address.getByText("seed@example.org").waitFor();
  await script(host, [{ method: "POST", path: "/auth/logout", mode: "once", action: { status: 500 } }]);
  await address.getByRole("button", { name: "Sign out" }).click();
  await toast(page, "The server did not confirm the sign-out. You are still signed in. Try again.");
  assert.ok(await address.getByText("seed@example.org").isVisible());
  await address.getByRole("button", { name: "Sign out" }).click();
  await toast(page, "Signed out.");
  await waitUntil(async () => !(await address.getByText("seed@example.org").count()), "the address gone");
  assert.equal((await invoke(page, "account_status")).signed_in, false);
  await opened.close();
});

test("deleting the account: a refusal leaves the dialog open, a slow delete keeps it until done", async () => {
  // An account of its own: this one is deleted for good.
  const own = await startHost({ args: ["--fake-service"] });
  try {
    const opened = await mainPage(own, "Account");
    const { page } = opened;
    await page.locator('[data-row="konto.konto.adresse"]').getByText("seed@example.org").waitFor();
    await script(own, [{ method: "DELETE", path: "/auth/account", mode: "once", action: { status: 500 } }]);
    await page.locator('[data-row="konto.konto.loeschen"]').getByRole("button", { name: "Delete …" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete this account for good?" });
    await dialog.getByRole("button", { name: "Delete for good" }).click();
    await toast(page, "The server did not confirm the deletion. Your account still exists. Try again.");
    assert.ok(await dialog.isVisible(), "the dialog stays after a refusal");

    await script(own, [{ method: "DELETE", path: "/auth/account", mode: "once", action: { hold: "delete" } }]);
    await dialog.getByRole("button", { name: "Delete for good" }).click();
    await fake(own, "GET", "wait-held?name=delete");
    await dialog.getByRole("button", { name: "Deleting" }).waitFor();
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.ok(await dialog.isVisible(), "the dialog stays while deleting");
    assert.ok(await dialog.getByRole("button", { name: "Cancel" }).isDisabled());
    await fake(own, "POST", "release?name=delete");
    await toast(page, "Your account has been deleted.");
    await dialog.waitFor({ state: "detached" });
    assert.equal((await invoke(page, "account_status")).signed_in, false);
    await opened.close();
  } finally {
    await own.stop();
  }
});
