// The support page on the real core, signed in at the fake service: what a
// problem report and feedback carry as the service receives them, and the
// forms and sent screens.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { writeTone } from "./fixtures/history-seed.mjs";
import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let host;
let browser;
let control;
let work;
let recording;
before(async () => {
  work = mkdtempSync(path.join(tmpdir(), "parlavo-support-pages-"));
  recording = path.join(work, "tone.wav");
  writeTone(recording, 0.3);
  const seed = path.join(work, "seed.json");
  writeFileSync(seed, JSON.stringify([
    { timestamp: Math.floor(Date.now() / 1000) - 60, raw: "the gross value", polished: "The gross value.", app: "Mail", recording, duration_ms: 300 },
  ]));
  host = await startHost({ args: ["--fake-service", "--seed", seed] });
  browser = await startBrowser();
  control = await openPage(browser, host, "main");
  await control.page.evaluate(() => window.__PARLAVO_IPC__.invoke("finish_onboarding", {}));
});
after(async () => {
  await control?.close();
  await browser?.close();
  await host?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function fake(method, command, body) {
  const answer = await fetch(`${host.service}/_fake-service/${command}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  if (!answer.ok) throw new Error(`fake ${command}: ${answer.status} ${await answer.text()}`);
  return answer.json();
}
const messages = async () => (await fake("GET", "journal")).filter((e) => e.method === "POST" && e.path === "/v1/messages").map((e) => JSON.parse(e.body));

async function supportPage(options) {
  const opened = await openPage(browser, host, "main", options);
  await opened.page.getByRole("button", { name: "Support", exact: true }).click();
  await opened.page.getByRole("heading", { name: "Support", exact: true }).waitFor();
  return opened;
}

test("a problem report with the log and feedback without it, as the service receives them", async () => {
  const opened = await supportPage();
  const { page } = opened;
  await page.getByRole("button", { name: /^Report a problem/ }).click();
  const problem = page.getByRole("textbox", { name: "Report a problem" });
  await problem.fill("The overlay stays <b>open</b>");
  await page.getByRole("switch", { name: "Include the log" }).click();
  await page.getByText("The reply goes to seed@example.org.").waitFor();
  await page.getByText(new RegExp(`^Parlavo \\S+, ${escape(thisSystem())}, English$`)).waitFor();
  await page.screenshot({ path: screenshotPath("support", "problem-light-en") });
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("heading", { name: "Problem sent" }).waitFor();

  await page.getByRole("button", { name: "Back to Support" }).click();
  await page.getByRole("button", { name: /^Give feedback/ }).click();
  await page.getByRole("textbox", { name: "Give feedback" }).fill("More themes");
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("heading", { name: "Feedback sent" }).waitFor();

  // The host keeps no log file, so the core's record of the page's calls
  // shows the log choice; the service shows the texts.
  const calls = (await host.state()).calls.filter((c) => c.cmd === "send_message").map((c) => [c.args.kind, c.args.includeLog, c.args.dictation]);
  assert.deepEqual(calls, [["support", true, null], ["feedback", false, null]]);
  const [report, feedback] = await messages();
  assert.deepEqual([report.kind, report.body], ["support", "The overlay stays <b>open</b>"]);
  assert.deepEqual([feedback.kind, feedback.body, feedback.log], ["feedback", "More themes", undefined]);
  await opened.close();
});

// This system's name as its os-release file gives it, read by the shell the
// format is written for.
function thisSystem() {
  const file = ["/etc/os-release", "/usr/lib/os-release"].find((f) => existsSync(f));
  if (!file) return "Linux";
  const [name, version] = execFileSync("sh", ["-c", '. "$1"; printf "%s\\n%s" "${NAME:-Linux}" "$VERSION_ID"', "sh", file], { encoding: "utf8" }).split("\n");
  return `${name} ${version}`.trim();
}
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

test("the system line names this distribution and its version, in German too", async () => {
  await control.page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_app_language_setting", { language: "de" }));
  try {
    const opened = await openPage(browser, host, "main");
    const { page } = opened;
    await page.getByRole("button", { name: "Support", exact: true }).click();
    await page.getByRole("button", { name: /^Problem melden/ }).click();
    await page.getByText("Version und System").waitFor();
    await page.getByText(new RegExp(`^Parlavo \\S+, ${escape(thisSystem())}, Deutsch$`)).waitFor();
    await opened.close();
  } finally {
    await control.page.evaluate(() => window.__PARLAVO_IPC__.invoke("change_app_language_setting", { language: "en" }));
  }
});

test("a problem report with a dictation from the history sends its texts and its recording", async () => {
  const opened = await openPage(browser, host, "main");
  const { page } = opened;
  await page.getByRole("button", { name: "History", exact: true }).click();
  const row = page.locator("[data-entry]").filter({ hasText: "The gross value." });
  await row.hover();
  await row.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Report a problem" }).click();
  await page.locator("[data-dictation]").getByText("the gross value", { exact: true }).waitFor();
  await page.getByRole("switch", { name: "Include the recording" }).click();
  await page.getByRole("textbox", { name: "Report a problem" }).fill("It wrote gross instead of growth");
  const before = (await messages()).length;
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByRole("heading", { name: "Problem sent" }).waitFor();
  const sent = (await messages()).slice(before);
  assert.equal(sent.length, 1);
  const [report] = sent;
  assert.deepEqual([report.kind, report.body, report.log], ["support", "It wrote gross instead of growth", undefined]);
  const { audio, ...texts } = report.dictation;
  assert.deepEqual(texts, { raw: "the gross value", text: "The gross value.", app: "Mail", duration_ms: 300 });
  assert.ok(Buffer.from(audio, "base64").equals(readFileSync(recording)), "the recording is sent as stored");
  await opened.close();
});
