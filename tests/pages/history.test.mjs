// Home, History and Statistics on a real history.db seeded with 65
// dictations (real WAV files among them), host and browser in one zone.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { historySeed, writeTone } from "./fixtures/history-seed.mjs";
import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

const ZONE = "Europe/Berlin";
process.env.TZ = ZONE;

let host;
let browser;
let work;
let recording;
before(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), "parlavo-history-pages-"));
  recording = path.join(work, "tone.wav");
  writeTone(recording, 0.4);
  const seed = path.join(work, "seed.json");
  await writeFile(seed, JSON.stringify(historySeed(Date.now(), recording)));
  host = await startHost({ args: ["--history", "--seed", seed], extraEnv: { TZ: ZONE } });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

const WINDOW_EVENTS = ["history-update-payload", "account-gate-changed"];
const invoke = (page, cmd, args = {}) => page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);
const button = (page, name) => page.getByRole("button", { name, exact: true });

async function waitUntil(check, what) {
  for (const end = Date.now() + 10_000; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

// A main page on the application frame, after its earlier page has gone.
async function appPage(options = {}) {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "end of the previous main page");
  const opened = await openPage(browser, host, "main", {
    timezoneId: ZONE,
    ...options,
    beforeLoad: async (context) => {
      // The page's one audio element, reachable for the test.
      await context.addInitScript(() => {
        const Original = window.Audio;
        window.__ended = 0;
        window.Audio = function (...args) {
          const element = new Original(...args);
          element.addEventListener("ended", () => (window.__ended += 1));
          window.__audio = element;
          return element;
        };
      });
      await options.beforeLoad?.(context);
    },
  });
  await host.waitForListen("main", WINDOW_EVENTS, opened.since);
  return opened;
}

let onboarded = false;
async function finishGuideOnce() {
  if (onboarded) return;
  const opened = await openPage(browser, host, "main", { timezoneId: ZONE });
  await opened.page.evaluate(() => window.__PARLAVO_IPC__.invoke("finish_onboarding", {}));
  await opened.close();
  onboarded = true;
}

const rows = (page) => page.locator("[data-entry]");
const fmt = (n) => new Intl.NumberFormat("en").format(n);

test("Home shows the week's figures of get_dictation_stats and the five newest dictations", async () => {
  await finishGuideOnce();
  const opened = await appPage();
  const { page } = opened;
  await button(page, "Open stats").waitFor();
  const stats = await invoke(page, "get_dictation_stats");
  const week = stats.daily.slice(-7);
  const words = week.reduce((s, d) => s + d.words, 0);
  const dictations = week.reduce((s, d) => s + d.dictations, 0);
  const figures = page.getByTestId("week-figures");
  await figures.waitFor();
  const values = await figures.locator(".kennzahl-wert").allTextContents();
  assert.deepEqual(values.slice(0, 2), [fmt(words), fmt(dictations)]);
  const labels = await figures.locator(".kennzahl-label").allTextContents();
  assert.deepEqual(labels.slice(0, 2), ["Words this week", "Dictations"]);
  const recent = await rows(page).locator(".zuletzt-text").allTextContents();
  assert.deepEqual(recent, ["Play this one.", "only the raw text", "the raw words here", "Mehr ÜBER die Reise.", "No text recognised"]);

  // A new dictation refreshes the figures and the list.
  host.send({ add: [{ timestamp: Math.floor(Date.now() / 1000), raw: "one two three four five six", app: "Mail", duration_ms: 2000 }] });
  await page.locator(".zuletzt-text").first().filter({ hasText: "one two three four five six" }).waitFor();
  await figures.locator(".kennzahl-wert").first().filter({ hasText: fmt(words + 6) }).waitFor();
  await opened.close();
});

test("History pages through the seeded entries 30 at a time, searches, and groups around midnight", async () => {
  await finishGuideOnce();
  const opened = await appPage();
  const { page } = opened;
  await button(page, "History").click();
  const total = (await invoke(page, "get_history_entries", { cursor: null, limit: 1 })).total;
  await page.getByText(`${total} entries`).waitFor();
  assert.equal(await rows(page).count(), 30);
  await button(page, "Load older entries").click();
  await waitUntil(async () => (await rows(page).count()) === 60, "the second page");
  await button(page, "Load older entries").click();
  await waitUntil(async () => (await rows(page).count()) === total, "the last page");
  assert.equal(await button(page, "Load older entries").count(), 0);

  const today = page.getByRole("region", { name: "Today" });
  const yesterday = page.getByRole("region", { name: "Yesterday" });
  await today.getByText("just after midnight").waitFor();
  await yesterday.getByText("just before midnight").waitFor();

  await page.getByPlaceholder("Search the history").fill("über");
  await page.getByText("1 match", { exact: true }).first().waitFor();
  assert.deepEqual(await page.locator("mark.treffer").allTextContents(), ["ÜBER"]);
  await page.getByPlaceholder("Search the history").fill("");
  await page.screenshot({ path: screenshotPath("history", "history-en-light") });

  // A reverted entry shows its raw text and mark; whitespace clean-up shows the raw text.
  const reverted = rows(page).filter({ hasText: "the raw words here" });
  await reverted.getByText("Raw version").waitFor();
  await rows(page).filter({ hasText: "only the raw text" }).waitFor();
  await opened.close();
});

test("a recording plays to its end through the asset protocol, and export writes it under its default name", async () => {
  await finishGuideOnce();
  const opened = await appPage();
  const { page } = opened;
  await button(page, "History").click();
  const row = rows(page).filter({ hasText: "Play this one." });
  await row.hover();
  await row.getByRole("button", { name: "Play recording" }).click();
  await page.waitForFunction(() => window.__ended === 1);
  assert.match(await page.evaluate(() => window.__audio.src), /^blob:/);
  await row.getByText("0:00 / 0:00").waitFor();
  await row.hover();
  await page.screenshot({ path: screenshotPath("history", "history-playback-en-light") });

  const entry = (await invoke(page, "get_history_entries", { cursor: null, limit: 30 })).entries.find((e) => e.transcription_text === "play this one");
  await row.hover();
  await row.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Export audio" }).click();
  await page.locator("[data-toast]").filter({ hasText: "Recording saved." }).waitFor();
  const d = new Date(entry.timestamp * 1000);
  const two = (n) => String(n).padStart(2, "0");
  const name = `parlavo-${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}.wav`;
  assert.ok(readFileSync(path.join(host.dataDir, "exports", name)).equals(readFileSync(recording)), "the export is the recording");
  await opened.close();
});

test("the raw/edited switch follows the core's update; a refused delete brings the first page back; a new entry comes in on top", async () => {
  await finishGuideOnce();
  const opened = await appPage();
  const { page } = opened;
  await button(page, "History").click();
  const row = rows(page).filter({ hasText: "Mehr ÜBER die Reise." });
  // The row is found by its text, which the switch changes: take its id first.
  const id = await row.getAttribute("data-entry");
  const switched = page.locator(`[data-entry="${id}"]`);
  await switched.hover();
  await switched.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Restore the raw version" }).click();
  await switched.getByText("mehr über die reise").waitFor();
  await switched.getByText("Raw version").waitFor();

  // The core deletes whatever exists; a refusal is the bridge's answer.
  const victim = rows(page).filter({ hasText: "just after midnight" });
  await victim.hover();
  await victim.getByRole("button", { name: "More options" }).click();
  await page.evaluate(() => (window.__PARLAVO_BRIDGE_ANSWER__ = { cmd: "delete_history_entry", error: "database is locked" }));
  await page.getByRole("menuitem", { name: "Delete entry" }).click();
  await page.locator("[data-toast]").filter({ hasText: "The entry could not be deleted." }).waitFor();
  await rows(page).filter({ hasText: "just after midnight" }).waitFor();
  opened.expectProblem(/Failed to delete entry:/);

  // A dictation stored while the page shows comes in on top.
  host.send({ add: [{ timestamp: Math.floor(Date.now() / 1000), raw: "a new entry on top", app: "Notes", duration_ms: 1000 }] });
  await rows(page).first().getByText("a new entry on top").waitFor();
  await opened.close();
});

test("deleting the last loaded row keeps paging, and a report opens the support page with the dictation", async () => {
  await finishGuideOnce();
  const opened = await appPage();
  const { page } = opened;
  await button(page, "History").click();
  await waitUntil(async () => (await rows(page).count()) === 30, "the first page");
  const last = rows(page).nth(29);
  const lastId = Number(await last.getAttribute("data-entry"));
  await last.hover();
  await last.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Delete entry" }).click();
  await waitUntil(async () => (await rows(page).count()) === 29, "the row gone at once");
  await host.waitForCall((c) => c.cmd === "delete_history_entry" && c.args.id === lastId, "the delete");
  await button(page, "Load older entries").click();
  await waitUntil(async () => (await rows(page).count()) === 59, "the next page after the deleted row");

  const first = rows(page).first();
  await first.hover();
  await first.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Report a problem" }).click();
  await page.getByRole("heading", { level: 1 }).filter({ hasText: /support|problem/i }).first().waitFor();
  await opened.close();
});

test("Statistics shows the month of get_dictation_stats and reloads on a new dictation", async () => {
  await finishGuideOnce();
  const opened = await appPage();
  const { page } = opened;
  await button(page, "Open stats").click();
  await page.getByRole("heading", { name: "Stats", exact: true }).waitFor();
  const stats = await invoke(page, "get_dictation_stats");
  const month = stats.months[stats.months.length - 1];
  const card = page.locator(".tageskarte");
  await card.locator(".gross-zahl").filter({ hasText: new RegExp(`^${fmt(month.words)}$`) }).waitFor();
  const name = new Intl.DateTimeFormat("en", { month: "long" }).format(new Date(month.month_start * 1000));
  await page.getByRole("region", { name: `words in ${name}` }).waitFor();
  await page.getByText(`These numbers are based on the dictations since ${new Intl.DateTimeFormat("en", { day: "numeric", month: "long" }).format(new Date(stats.since * 1000))}.`, { exact: false }).waitFor();

  host.send({ add: [{ timestamp: Math.floor(Date.now() / 1000), raw: "seven more words for the stats page", app: "Chat", duration_ms: 2000 }] });
  await card.locator(".gross-zahl").filter({ hasText: new RegExp(`^${fmt(month.words + 7)}$`) }).waitFor();
  await opened.close();
});

for (const language of ["en", "de"]) {
  for (const scheme of ["light", "dark"]) {
    test(`screenshots of Home, History and Statistics (${language}, ${scheme})`, async () => {
      await finishGuideOnce();
      const setter = await appPage();
      await invoke(setter.page, "change_app_language_setting", { language });
      await invoke(setter.page, "change_theme_setting", { theme: scheme });
      await setter.close();
      const opened = await appPage({ colorScheme: scheme });
      const { page } = opened;
      const t = language === "de"
        ? { stats: "Statistik öffnen", history: "Verlauf", statsTitle: "Statistik" }
        : { stats: "Open stats", history: "History", statsTitle: "Stats" };
      await page.waitForFunction((scheme) => document.documentElement.dataset.theme === scheme, scheme);
      await page.getByTestId("week-figures").waitFor();
      await page.screenshot({ path: screenshotPath("history", `home-${language}-${scheme}`) });
      await button(page, t.history).click();
      await rows(page).first().waitFor();
      await page.screenshot({ path: screenshotPath("history", `history-${language}-${scheme}`) });
      await button(page, t.stats === "Open stats" ? "Stats" : "Statistik").click();
      await page.locator(".tageskarte").waitFor();
      // The whole page at the window's width.
      await page.setViewportSize({ width: 1100, height: 1500 });
      await page.screenshot({ path: screenshotPath("history", `statistics-${language}-${scheme}`) });
      await invoke(page, "change_app_language_setting", { language: "en" });
      await invoke(page, "change_theme_setting", { theme: "system" });
      await opened.close();
    });
  }
}

test("clearing the history empties the list and stops playback", async () => {
  await finishGuideOnce();
  const opened = await appPage();
  const { page } = opened;
  await button(page, "History").click();
  const row = rows(page).filter({ hasText: "Play this one." });
  await row.hover();
  await row.getByRole("button", { name: "Play recording" }).click();
  await page.waitForFunction(() => window.__audio && !window.__audio.paused);
  await invoke(page, "clear_history");
  await page.getByText("No dictations yet").waitFor();
  assert.equal(await page.evaluate(() => window.__audio.paused && !window.__audio.getAttribute("src")), true);
  await opened.close();
});
