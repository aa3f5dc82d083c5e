// The update on the real core's updater against the fake's releases: the
// newer version found, its notes in the dialog, a refused package, the
// download to 100 % and the install, after which the installed program
// takes the host's process over and says so.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { invoke, openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let host;
let browser;
before(async () => {
  host = await startHost({ args: ["--fake-service", "--updater"] });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});


// Every "Downloading, N%" the page shows, as it shows it.
const recordProgress = (context) => context.addInitScript(() => {
  window.__PROGRESS__ = [];
  new MutationObserver(() => {
    for (const match of document.body?.innerText.matchAll(/Downloading, (\d+)%/g) ?? []) {
      const percent = Number(match[1]);
      if (window.__PROGRESS__.at(-1) !== percent) window.__PROGRESS__.push(percent);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
});

test("a newer release: Update available, the notes, a refused package, then the download to 100 % and the restart into it", async () => {
  const notes = "Faster start.\n\n- Sharper recognition\n- A calmer pill";
  const offered = await fetch(`${host.service}/_fake-service/offer`, { method: "POST", body: JSON.stringify({ version: "1.1.0", notes }) });
  assert.ok(offered.ok);
  const opened = await openPage(browser, host, "main", { beforeLoad: recordProgress });
  const { page } = opened;
  await invoke(page, "finish_onboarding");
  await page.reload();
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("tab", { name: "About", exact: true }).click();
  await page.getByRole("button", { name: "Check now" }).click();
  const dialog = page.getByRole("dialog", { name: "Version 1.1.0 available" });
  await dialog.waitFor();
  await page.getByRole("button", { name: "Update available" }).waitFor();
  assert.deepEqual(await dialog.getByRole("listitem").allTextContents(), ["Sharper recognition", "A calmer pill"]);
  assert.equal(await dialog.locator("p", { hasText: "Faster start." }).count(), 1);
  await page.screenshot({ path: screenshotPath("dialogs", "update-available-light") });

  // A package the service refuses once: the error on the About row, this version kept.
  const refused = await fetch(`${host.service}/_fake-service/script`, {
    method: "POST",
    body: JSON.stringify([{ method: "GET", path: "/releases/stable/*.zip", mode: "once", action: { status: 500 } }]),
  });
  assert.ok(refused.ok);
  await dialog.getByRole("button", { name: "Download and install" }).click();
  await page.getByText("The update could not be installed. Your current version keeps running.").waitFor();
  assert.equal(await dialog.count(), 0);
  await page.getByRole("button", { name: "Check now" }).click();
  await dialog.waitFor();

  const since = host.reportCount();
  await dialog.getByRole("button", { name: "Download and install" }).click();
  // The installed program prints its version and the process it runs in.
  const restarted = await host.nextReport((line) => line.text === "parlavo 1.1.0", since);
  assert.ok(restarted);
  const pid = await host.nextReport((line) => /^pid \d+$/.test(line.text ?? ""), since);
  assert.equal(pid.text, `pid ${host.pid}`);
  // The host lets its last progress frame out before the exec: the page
  // shows the download at 100 % however late it reads the frame.
  const full = await page.waitForFunction(() => window.__PROGRESS__.at(-1) === 100, null, { timeout: 30_000 }).then(() => true, () => false);
  assert.ok(full, `progress shown: ${await page.evaluate(() => window.__PROGRESS__)}`);
  await host.ended;
  // The host's bridge went with its process: the page may say so.
  await opened.context.close();
});
