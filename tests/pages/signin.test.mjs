// Signing in against the fake of the maker's service: the test is the
// browser that follows the sign-in link the core opens.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { env, openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let service;
let host;
let browser;
let work;

// The fake service on a free port; it ends when its standard input closes.
async function startService(folder) {
  const child = spawn(env.fakeService, ["--port", "0", "--data", folder], { stdio: ["pipe", "pipe", "inherit"] });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the fake service ended with ${code}`)));
  });
  return {
    base: JSON.parse(first).base,
    async stop() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      await ended;
    },
  };
}

before(async () => {
  assert.ok(env.fakeService, "the fake service is not built");
  work = await mkdtemp(path.join(os.tmpdir(), "parlavo-signin-pages-"));
  service = await startService(path.join(work, "service"));
  host = await startHost({ args: ["--history", "--service", service.base] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await service?.stop();
  if (work) await rm(work, { recursive: true, force: true });
});

const invoke = (page, cmd, args = {}) => page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);
const button = (page, name) => page.getByRole("button", { name, exact: true });
const signInHeading = (page, name = "Sign-in required") => page.getByRole("heading", { name, exact: true }).waitFor();

async function waitUntil(check, what) {
  for (const end = Date.now() + 10_000; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

async function mainPage(options) {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "end of the previous main page");
  const opened = await openPage(browser, host, "main", options);
  await host.waitForListen("main", ["account-gate-changed"], opened.since);
  return opened;
}

let onboarded = false;
async function finishGuideOnce() {
  if (onboarded) return;
  const opened = await openPage(browser, host, "main");
  await invoke(opened.page, "finish_onboarding");
  await opened.close();
  onboarded = true;
}

// Follows the next address the core opens, as a browser would: the account
// site sends it back to the core's loopback port with a one-time code.
async function followNextLink(since) {
  const { open } = await host.nextReport((line) => typeof line.open === "string", since);
  assert.ok(open.startsWith(`${service.base}/`), `the link goes to the service: ${open}`);
  const answer = await fetch(open, { redirect: "follow" });
  assert.equal(answer.status, 200);
}

test("Sign in: the browser comes back, the toast says so, the application shows with the rank; sign out brings the screen back", async () => {
  await finishGuideOnce();
  const opened = await mainPage();
  const { page } = opened;
  await signInHeading(page);
  const since = host.reportCount();
  await button(page, "Sign in").click();
  await page.getByText("Waiting for the browser …").waitFor();
  await followNextLink(since);
  await page.locator("[data-toast]").filter({ hasText: "Signed in." }).waitFor();
  await button(page, "Open stats").waitFor();
  assert.equal((await invoke(page, "account_status")).signed_in, true);
  // Home reads the signed-in account's rank from the service.
  await page.getByText("Top 10%", { exact: true }).waitFor();

  await invoke(page, "account_sign_out");
  await signInHeading(page);
  assert.equal((await invoke(page, "account_status")).signed_in, false);
  await opened.close();
});

test("Escape while waiting cancels the sign-in without a toast", async () => {
  await finishGuideOnce();
  const opened = await mainPage();
  const { page } = opened;
  await signInHeading(page);
  const since = host.reportCount();
  await button(page, "Sign in").click();
  await host.nextReport((line) => typeof line.open === "string", since);
  // The screen takes Escape once it shows its waiting state and has put the
  // focus on its cancel button (the core may open the browser before that on
  // a loaded machine); a key pressed earlier reaches nobody.
  await page.waitForFunction(() => document.activeElement?.closest(".anmelden-warten") != null);
  await page.keyboard.press("Escape");
  await host.waitForCall((c) => c.label === "main" && c.cmd === "account_cancel_sign_in", "account_cancel_sign_in");
  await button(page, "Sign in").waitFor();
  assert.equal(await page.locator("[data-toast]").count(), 0);
  await opened.close();
});

for (const language of ["en", "de"]) {
  for (const scheme of ["light", "dark"]) {
    test(`screenshot of the sign-in screen (${language}, ${scheme})`, async () => {
      await finishGuideOnce();
      const setter = await mainPage();
      await invoke(setter.page, "change_app_language_setting", { language });
      await invoke(setter.page, "change_theme_setting", { theme: scheme });
      await setter.close();
      const opened = await mainPage({ colorScheme: scheme });
      await signInHeading(opened.page, language === "de" ? "Anmeldung erforderlich" : "Sign-in required");
      await opened.page.waitForFunction((scheme) => document.documentElement.dataset.theme === scheme, scheme);
      await opened.page.screenshot({ path: screenshotPath("signin", `signin-${language}-${scheme}`) });
      await invoke(opened.page, "change_app_language_setting", { language: "en" });
      await invoke(opened.page, "change_theme_setting", { theme: "system" });
      await opened.close();
    });
  }
}
