// "Recognise again" in History on the real core: the stored recording is
// recognised anew by the host's recognition manager with the light tier,
// and the new text replaces the old one in the same row.
import assert from "node:assert/strict";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { env, openPage, startBrowser, startHost } from "./harness.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const speech = path.resolve(here, "../../resources/samples/sample.wav");
// The light tier as the build made it, beside the host's bin folder.
const lightTier = path.resolve(path.dirname(env.host), "../engine-models/parlavo-tier-light-1.0.0.gguf");
const skip = !existsSync(lightTier) && "no light tier in this build";

let host;
let browser;
let work;
before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(tmpdir(), "parlavo-recognise-again-"));
  const data = path.join(work, "data");
  mkdirSync(path.join(data, "models"), { recursive: true });
  copyFileSync(lightTier, path.join(data, "models", path.basename(lightTier)));
  const now = Math.floor(Date.now() / 1000);
  const seed = path.join(work, "seed.json");
  writeFileSync(seed, JSON.stringify([
    { timestamp: now - 120, raw: "", recording: speech, duration_ms: 7100 },
    { timestamp: now - 60, raw: "words nobody said", app: "Mail", recording: speech, duration_ms: 7100 },
  ]));
  host = await startHost({ args: ["--data-dir", data, "--seed", seed] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__PARLAVO_IPC__.invoke(c, a), [cmd, args]);
const rows = (page) => page.locator("[data-entry]");

test("a failed entry and a recognised one are recognised again on the device, each row showing its new text", { skip }, async () => {
  const opened = await openPage(browser, host, "main");
  const { page } = opened;
  await invoke(page, "finish_onboarding");
  assert.deepEqual(await invoke(page, "tier_activate", { tierId: "tier-light" }), null);
  await page.reload();
  await page.getByRole("button", { name: "History", exact: true }).click();
  await rows(page).nth(1).waitFor();
  const entries = (await invoke(page, "get_history_entries", { cursor: null, limit: 10 })).entries;
  const [wrong, failed] = entries;

  const failedRow = page.locator(`[data-entry="${failed.id}"]`);
  await failedRow.getByText("No text recognised").waitFor();
  // The answer held back, so the row's mark stays while the test looks.
  await page.evaluate(() => (window.__PARLAVO_BRIDGE_HOLD__ = { cmd: "retry_history_entry_transcription", ms: 5000 }));
  await failedRow.getByRole("button", { name: "Recognise again" }).click();
  await failedRow.getByText("Being recognised again …").waitFor();
  const recognised = async (id) => {
    for (const end = Date.now() + 60_000; Date.now() < end; await new Promise((r) => setTimeout(r, 50))) {
      const entry = (await invoke(page, "get_history_entries", { cursor: null, limit: 10 })).entries.find((e) => e.id === id);
      if (entry.transcription_text.trim() && entry.transcription_text !== "words nobody said") return entry.transcription_text;
    }
    throw new Error(`entry ${id} was not recognised again`);
  };
  const text = await recognised(failed.id);
  await failedRow.getByText(text.slice(0, 20)).waitFor();
  assert.equal(await failedRow.getByText("No text recognised").count(), 0);

  const wrongRow = page.locator(`[data-entry="${wrong.id}"]`);
  await wrongRow.hover();
  await wrongRow.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Recognise again" }).click();
  assert.equal(await recognised(wrong.id), text, "the same recording gives the same text");
  await wrongRow.getByText(text.slice(0, 20)).waitFor();
  assert.equal(await wrongRow.getByText("words nobody said").count(), 0);
  await opened.close();
});
