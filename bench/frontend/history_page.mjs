// The history page in headless Chromium against the real core with 1,000
// stored dictations: choosing the page → its first 30 rows drawn (the first
// page read from history.db, grouped by day), and, with all 1,000 entries
// loaded, one search typed into the search field → the 100 matching rows
// drawn with their highlights.
//
//   node bench/frontend/history_page.mjs build/bin/parlavo-page-host [runs]
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { openPage, startBrowser, startHost } from "./page_harness.mjs";

const runs = Number(process.argv[3] ?? 5);
const ENTRIES = 1000;

// 1,000 dictations over the last 100 days; every tenth names the word searched for.
const work = mkdtempSync(path.join(tmpdir(), "parlavo-history-bench-"));
const now = Math.floor(Date.now() / 1000);
const seed = path.join(work, "seed.json");
writeFileSync(seed, JSON.stringify(Array.from({ length: ENTRIES }, (_, i) => {
  const raw = `dictation ${i} about the weekly plan and the ${i % 10 === 0 ? "Stellwerk" : "station"} meeting with several more words`;
  return {
    timestamp: now - (ENTRIES - i) * 8640,
    raw,
    polished: i % 3 === 0 ? `${raw[0].toUpperCase()}${raw.slice(1)}.` : null,
    app: ["Mail", "Editor", "Chat"][i % 3],
    duration_ms: 4000,
  };
})));

const host = await startHost({ args: ["--seed", seed] });
const browser = await startBrowser();
const control = await openPage(browser, host, "main");
await control.page.evaluate(() => window.__PARLAVO_IPC__.invoke("finish_onboarding", {}));

// Milliseconds from `action` in the page to the frame after `ready()` holds.
const timed = (page, action, ready) =>
  page.evaluate(
    ([action, ready]) =>
      new Promise((resolve, reject) => {
        const start = performance.now();
        new Function(action)();
        const done = new Function(`return (${ready})`);
        const check = () => {
          if (performance.now() - start > 60_000) reject(new Error(`not ready: ${ready}`));
          else if (done()) requestAnimationFrame(() => resolve(performance.now() - start));
          else requestAnimationFrame(check);
        };
        check();
      }),
    [action, ready],
  );

const figures = { firstPage: [], search: [] };
for (let run = 0; run < runs; run++) {
  const opened = await openPage(browser, host, "main");
  const { page } = opened;
  await page.getByRole("button", { name: "Open stats", exact: true }).waitFor();
  figures.firstPage.push(await timed(page,
    `[...document.querySelectorAll("nav button")].find((b) => b.textContent.trim() === "History").click()`,
    `document.querySelectorAll("[data-entry]").length === 30`));
  // Every entry loaded, 30 at a time, before the search.
  for (let shown = 30; shown < ENTRIES;) {
    await page.getByRole("button", { name: "Load older entries", exact: true }).click();
    const next = Math.min(ENTRIES, shown + 30);
    await page.waitForFunction((n) => document.querySelectorAll("[data-entry]").length === n, next);
    shown = next;
  }
  figures.search.push(await timed(page, `
    const input = document.querySelector("input[placeholder='Search the history']");
    input.value = "stellwerk";
    input.dispatchEvent(new Event("input", { bubbles: true }));`,
    `document.querySelectorAll("[data-entry]").length === ${ENTRIES / 10} && document.querySelectorAll("mark").length === ${ENTRIES / 10}`));
  await opened.close();
}

const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
for (const [name, list] of Object.entries(figures)) {
  console.log(`${name}: median ${median(list).toFixed(1)} ms (${list.map((v) => v.toFixed(1)).join(", ")})`);
}
await control.close();
await browser.close();
await host.stop();
rmSync(work, { recursive: true, force: true });
