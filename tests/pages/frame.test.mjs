// The main window's frame on the real core: which screen fills the window,
// the start of the dictation services, the window's error reports, the
// debug switch, the model-failure toast and a failed setting write.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let host;
let browser;
before(async () => {
  host = await startHost({ args: ["--history"] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const callsSince = async (since, cmd) => (await host.state()).calls.slice(since).filter((c) => c.label === "main" && c.cmd === cmd);
const heading = (page, text) => page.getByRole("heading", { name: text, exact: true }).waitFor();
// Home has no page heading of its own: its "Open stats" button says it is shown.
const homeShown = (page) => page.getByRole("button", { name: "Open stats", exact: true }).waitFor();
const WINDOW_EVENTS = ["model-state-changed", "open-support", "account-gate-changed"];

// The core forgets a window's subscriptions once its last page has gone:
// the next page of the window waits for that, or it would hear the older
// page's subscriptions too.
async function mainPage(options) {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "the previous main page's end");
  return openPage(browser, host, "main", options);
}

async function waitUntil(check, what) {
  for (const end = Date.now() + 10_000; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

// A main page showing the application frame (the guide was finished before).
async function appPage(options) {
  const opened = await mainPage(options);
  await host.waitForListen("main", WINDOW_EVENTS, opened.since);
  return opened;
}

test("a new user gets the guide; the window says it is alive on mount", async () => {
  const opened = await mainPage();
  await host.waitForCall((c) => c.label === "main" && c.cmd === "main_window_alive", "main_window_alive");
  await heading(opened.page, "Welcome to Parlavo");
  assert.deepEqual(await callsSince(opened.since, "initialize_shortcuts"), []);
  await opened.page.evaluate(() => window.__PARLAVO_IPC__.invoke("finish_onboarding", {}));
  await opened.close();
});

test("with the guide finished and the gate open: Home, and the dictation services start once", async () => {
  const opened = await appPage();
  const { page } = opened;
  await homeShown(page);
  await host.waitForCall((c) => c.label === "main" && c.cmd === "initialize_shortcuts", "initialize_shortcuts");
  // Moving between pages and screens' events must not start them again.
  await page.getByRole("button", { name: "History", exact: true }).click();
  await heading(page, "History");
  await host.emit("account-gate-changed", "allowed", "main");
  await page.getByRole("button", { name: "Home", exact: true }).click();
  await homeShown(page);
  assert.equal((await callsSince(opened.since, "initialize_shortcuts")).length, 1);
  assert.equal((await callsSince(opened.since, "initialize_input_simulator")).length, 1);
  await page.screenshot({ path: screenshotPath("frame", "home-light") });
  await opened.close();
});

test("a closed gate shows the sign-in screen, holds the dictation services until it opens, and keeps page requests", async () => {
  // The start check's gate read is held back until the closed gate has
  // been announced; the page clock releases it.
  const opened = await mainPage({
    beforeLoad: async (context) => {
      await context.clock.install();
      await context.addInitScript(() => (window.__PARLAVO_BRIDGE_HOLD__ = { cmd: "account_gate", ms: 60_000 }));
    },
  });
  const { page } = opened;
  await host.waitForListen("main", WINDOW_EVENTS, opened.since);
  await host.emit("account-gate-changed", "sign_in_required", "main");
  // Both must be in the page before its clock runs: the announcement, and
  // the gate read's answer waiting on that clock (an answer arriving after
  // the run would wait for good).
  await waitUntil(
    () => page.evaluate(() => window.__PARLAVO_BRIDGE_EVENTS__?.["account-gate-changed"] >= 1),
    "closed gate's announcement in the page");
  await waitUntil(() => page.evaluate(() => window.__PARLAVO_BRIDGE_HOLD__ === null), "gate read's answer held in the page");
  await page.clock.runFor(60_000);
  await heading(page, "Sign-in required");
  assert.deepEqual(await callsSince(opened.since, "initialize_shortcuts"), []);
  await page.screenshot({ path: screenshotPath("frame", "sign-in-light") });
  // A request for a page made while another screen fills the window is
  // what the application shows once it is drawn.
  await host.emit("open-recognition", null, "main");
  await host.emit("account-gate-changed", "allowed", "main");
  await heading(page, "Settings");
  assert.equal(await page.getByRole("button", { name: "Settings", exact: true }).getAttribute("aria-current"), "page");
  await host.waitForCall((c) => c.label === "main" && c.cmd === "initialize_shortcuts", "initialize_shortcuts");
  await opened.close();
});

test("open-support while Settings show goes to the support choice", async () => {
  const opened = await appPage();
  const { page } = opened;
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await heading(page, "Settings");
  await host.emit("open-support", null, "main");
  await heading(page, "Support");
  assert.equal(await page.getByRole("button", { name: "Support", exact: true }).getAttribute("aria-current"), "page");
  await opened.close();
});

test("another page starts at its top, not where the last one was left, in English and German", async () => {
  const opened = await appPage();
  const { page } = opened;
  const column = page.locator(".spalte");
  for (const [language, from, to] of [["en", "Settings", "Voice Styles"], ["de", "Einstellungen", "Wörterbuch"]]) {
    await page.evaluate((l) => window.__PARLAVO_IPC__.invoke("change_app_language_setting", { language: l }), language);
    await page.reload();
    await page.getByRole("button", { name: from, exact: true }).click();
    await page.getByRole("heading", { level: 1, name: from, exact: true }).waitFor();
    const left = await column.evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      return el.scrollTop;
    });
    assert.ok(left > 0, `${from} scrolls`);
    await page.getByRole("button", { name: to, exact: true }).click();
    const title = page.getByRole("heading", { level: 1, name: to, exact: true });
    await title.waitFor();
    // The page is taller than the window, so a kept position would stay.
    const { top, room } = await column.evaluate((el) => ({ top: el.scrollTop, room: el.scrollHeight - el.clientHeight }));
    assert.ok(room > 0, `${to} scrolls`);
    assert.equal(top, 0, to);
    const header = await page.locator(".kopfzeile").boundingBox();
    assert.ok((await title.boundingBox()).y >= header.y + header.height, `${to}'s heading below the header`);
    await page.screenshot({ path: screenshotPath("frame", `page-switch-${language}`) });
  }
  await page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_app_language_setting", { language: "en" }));
  await opened.close();
});

test("uncaught errors and unhandled rejections are reported to the core", async () => {
  const opened = await appPage();
  const { page } = opened;
  const script = `${host.url}throws.js`;
  await page.route(script, (route) => route.fulfill({ contentType: "text/javascript", body: 'throw new Error("x");\n' }));
  await page.addScriptTag({ url: script }).catch(() => {});
  const thrown = await host.waitForCall((c) => c.label === "main" && c.cmd === "report_window_error", "the error report");
  assert.deepEqual(thrown.args, { message: "Error: x", source: `${script}:1` });
  await page.evaluate(() => void Promise.reject(new TypeError("y")));
  const rejected = await host.waitForCall(
    (c) => c.cmd === "report_window_error" && c.args.message.startsWith("unhandled rejection"), "the rejection report");
  assert.deepEqual(rejected.args, { message: "unhandled rejection: TypeError: y", source: null });
  // The browser's own record of the two arrives in its own time.
  await waitUntil(() => opened.problems.some((line) => /^pageerror y/.test(line)), "the rejection's page error");
  opened.expectProblem(/pageerror x/);
  opened.expectProblem(/pageerror y/);
  await opened.close();
});

test("Ctrl+Shift+D twice leaves the debug mode where it was", async () => {
  const opened = await appPage();
  const { page } = opened;
  await homeShown(page);
  const before = (await page.evaluate(() => window.__PARLAVO_IPC__.invoke("get_app_settings", {}))).debug_mode;
  await page.keyboard.press("Control+Shift+D");
  await host.waitForCall((c) => c.cmd === "change_debug_mode_setting" && c.args.enabled === !before, "the first switch");
  await page.keyboard.press("Control+Shift+D");
  await host.waitForCall((c) => c.cmd === "change_debug_mode_setting" && c.args.enabled === before, "the second switch");
  const after = (await page.evaluate(() => window.__PARLAVO_IPC__.invoke("get_app_settings", {}))).debug_mode;
  assert.equal(after, before);
  await opened.close();
});

// Polled by interval: under a paused page clock animation frames stop.
const until = (page, check, arg) => page.waitForFunction(check, arg, { timeout: 10_000, polling: 50 });
const toastCount = () => document.querySelectorAll("[data-toast]").length;

test("a model that fails to load raises the error toast; at most three toasts, 4 s each", async () => {
  const opened = await appPage({ beforeLoad: (context) => context.clock.install() });
  const { page } = opened;
  await homeShown(page);
  // The pause lies ahead of the page's clock, far enough that a busy
  // machine cannot overtake it.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
  const failed = { event_type: "loading_failed", model_id: "tier-light", model_name: null, error: "bad file" };
  for (let i = 0; i < 4; i++) await host.emit("model-state-changed", failed, "main");
  // Delivery keeps sending order: once the page shows Support, all four
  // failures have been handled.
  await host.emit("open-support", null, "main");
  await until(page, () => document.querySelector("h1")?.textContent === "Support");
  assert.equal(await page.evaluate(toastCount), 3);
  const first = page.locator("[data-toast]").first();
  assert.equal(await first.locator(".toast-titel").textContent(), "Recognition on this device did not start");
  assert.match(await first.textContent(), /Under Privacy you can choose the tier again/);
  await page.clock.runFor(3999);
  assert.equal(await page.evaluate(toastCount), 3);
  await page.clock.runFor(1);
  await until(page, () => document.querySelectorAll("[data-toast]").length === 0);
  for (let i = 0; i < 4; i++) opened.expectProblem(/The recognition model could not be loaded:/);
  await opened.close();
});

test("a theme write the core refuses brings the old theme back; one it takes stays", async () => {
  const opened = await appPage();
  const { page } = opened;
  await homeShown(page);
  const root = page.locator("html");
  assert.equal(await root.getAttribute("data-theme"), "light");
  await page.evaluate(() => (window.__PARLAVO_BRIDGE_ANSWER__ = { cmd: "change_theme_setting", error: "settings_unwritable" }));
  const from = (await host.state()).calls.length;
  await page.getByRole("button", { name: "Light or dark" }).click();
  await page.getByRole("button", { name: "Dark", exact: true }).click();
  // The window's theme is set to dark and then back to light; the page's
  // mark follows the last answer.
  const windowThemes = async () =>
    (await host.state()).calls.slice(from).filter((c) => c.cmd === "plugin:window|set_theme").map((c) => c.args.value);
  await waitUntil(async () => (await windowThemes()).join() === "dark,light", "window theme back to light");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
  await page.getByRole("button", { name: "Light or dark" }).click();
  assert.equal(await page.getByRole("button", { name: "Light", exact: true }).getAttribute("aria-pressed"), "true");
  // Once the core takes it, the choice stays and the menu closes.
  await page.getByRole("button", { name: "Dark", exact: true }).click();
  await host.waitForCall((c) => c.cmd === "change_theme_setting" && c.args.theme === "dark", "the theme write");
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  assert.equal(await page.getByRole("group", { name: "Appearance" }).count(), 0);
  await page.screenshot({ path: screenshotPath("frame", "home-dark") });
  await page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_theme_setting", { theme: "system" }));
  opened.expectProblem(/Failed to update setting theme: settings_unwritable/);
  await opened.close();
});
