// The page-side bridge against the real dispatcher and event hub: answers,
// refusals and core errors, and event delivery by window.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, startBrowser, startHost } from "./harness.mjs";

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

// Runs invoke in the page; reports how it settled and with what.
const settle = (page, cmd, args) =>
  page.evaluate(
    ([cmd, args]) =>
      window.__PARLAVO_IPC__.invoke(cmd, args).then(
        (value) => ({ resolved: value }),
        (error) => ({ rejected: error instanceof Error ? `Error: ${error.message}` : error }),
      ),
    [cmd, args],
  );

test("calls resolve with the answer and reject with the core's error or the refusal", async () => {
  const main = await openPage(browser, host, "main");
  const settings = await settle(main.page, "get_app_settings", {});
  assert.equal(typeof settings.resolved?.theme, "string", JSON.stringify(settings));
  const cases = [
    ["open_help_nowhere", {}, { rejected: "command open_help_nowhere not found" }],
    ["set_post_process_baseline", { baseline: "leicht" }, { rejected: "managed state `shortcuts` for command `set_post_process_baseline` is missing" }],
  ];
  for (const [cmd, args, expected] of cases) assert.deepEqual(await settle(main.page, cmd, args), expected, cmd);
  const missing = await settle(main.page, "dismiss_notice", {});
  assert.match(missing.rejected, /^invalid args `id` for command `dismiss_notice`/);
  await main.close();
});

test("the pages are refused what their windows are not granted", async () => {
  for (const label of ["main", "recording_overlay", "notice_overlay"]) {
    const opened = await openPage(browser, host, label);
    assert.deepEqual(await settle(opened.page, "plugin:os|locale", {}), {
      rejected: "Command plugin:os|locale not allowed by ACL",
    }, label);
    if (label !== "main") {
      assert.deepEqual(await settle(opened.page, "plugin:event|emit", { event: "show-notice", payload: null }), {
        rejected: "Command plugin:event|emit not allowed by ACL",
      }, label);
    }
    await opened.close();
  }
});

// Installs a page-side handler for `event` and records what it receives.
async function record(page, event, options = {}) {
  return page.evaluate(
    async ([event, once]) => {
      window.__got = window.__got || {};
      const key = `${event}${once ? ":once" : ""}`;
      window.__got[key] = [];
      const ipc = window.__PARLAVO_IPC__;
      const id = ipc.handler((e) => window.__got[key].push(e.payload), { once });
      const eventId = await ipc.invoke("plugin:event|listen", { event, handler: id });
      window.__unlisten = window.__unlisten || {};
      window.__unlisten[key] = () => ipc.invoke("plugin:event|unlisten", { event, eventId });
    },
    [event, Boolean(options.once)],
  );
}
const got = (page, key) => page.evaluate((key) => window.__got[key], key);
const waitFor = (page, key, n) => page.waitForFunction(([key, n]) => window.__got[key].length >= n, [key, n]);

test("events reach only the windows they are sent to; once fires once; unlisten stops delivery", async () => {
  const main = await openPage(browser, host, "main");
  const overlay = await openPage(browser, host, "recording_overlay");
  for (const opened of [main, overlay]) {
    await record(opened.page, "settings-changed");
    await record(opened.page, "account-gate-changed");
  }
  await record(main.page, "settings-changed", { once: true });

  await host.emit("settings-changed", { setting: "theme", value: "dark" }, "main");
  await host.emit("settings-changed", { setting: "theme", value: "light" }, "main");
  // Delivery keeps sending order: once the later event is in, the earlier
  // one has been delivered wherever it went.
  await host.emit("account-gate-changed", "allowed");
  await waitFor(main.page, "account-gate-changed", 1);
  await waitFor(overlay.page, "account-gate-changed", 1);
  assert.equal((await got(main.page, "settings-changed")).length, 2);
  assert.deepEqual(await got(main.page, "settings-changed:once"), [{ setting: "theme", value: "dark" }]);
  assert.deepEqual(await got(overlay.page, "settings-changed"), []);

  await main.page.evaluate(() => window.__unlisten["settings-changed"]());
  await host.emit("settings-changed", null, "main");
  await host.emit("account-gate-changed", "sign_in_required");
  await waitFor(main.page, "account-gate-changed", 2);
  assert.equal((await got(main.page, "settings-changed")).length, 2);
  await main.close();
  await overlay.close();
});
