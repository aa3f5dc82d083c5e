// The support page on the real core, signed in at the fake service: what a
// problem report and feedback carry as the service receives them, and the
// forms and sent screens.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let host;
let browser;
let control;
before(async () => {
  host = await startHost({ args: ["--fake-service"] });
  browser = await startBrowser();
  control = await openPage(browser, host, "main");
  await control.page.evaluate(() => window.__PARLAVO_IPC__.invoke("finish_onboarding", {}));
});
after(async () => {
  await control?.close();
  await browser?.close();
  await host?.stop();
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
  await page.getByText(/^Parlavo \S+, Linux/).waitFor();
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
