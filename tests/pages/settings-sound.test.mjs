// The Dictation and App settings on the real core and the test sound
// server: the microphone order with a second microphone unplugged and
// plugged back, the level raise seen by the sound server, and log-on start
// when its entry cannot be written.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { appPage, invoke, openPages, screenshotPath, startBrowser, startHost, waitUntil } from "./harness.mjs";

const pulse = process.env.PARLAVO_TEST_PULSE === "1";
const skip = !pulse && "no test sound server";

let host;
let browser;
let work;
before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(tmpdir(), "parlavo-settings-sound-"));
  // A file where the autostart folder belongs: no entry can be written
  // there, whoever runs the tests (root ignores a folder's mode bits).
  mkdirSync(path.join(work, "config"));
  writeFileSync(path.join(work, "config", "autostart"), "");
  host = await startHost({ extraEnv: { XDG_CONFIG_HOME: path.join(work, "config") } });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const pactl = (...args) => execFileSync("pactl", args, { encoding: "utf8" }).trim();

// The rows that read the account, the tiers, the rank or the updater log
// that this host does not run them.
const ABSENT_SERVICES = /^(Failed to read|Failed to load|The crash reports could not be read)/;

afterEach(async () => {
  for (const opened of openPages) await opened.context.close();
  openPages.clear();
});

const settingsPage = (category, options = {}) => appPage(browser, host, { category, allowed: ABSENT_SERVICES, ...options });

// The list as the settings file holds it (written shortly after each change).
function storedPriority() {
  try {
    const file = JSON.parse(readFileSync(path.join(host.dataDir, "settings_store.json"), "utf8"));
    return (file.settings ?? file).microphone_priority;
  } catch {
    return undefined;
  }
}

// A pipe microphone named `description`, until it is unplugged.
function plugMicrophone(name, description) {
  const fifo = path.join(work, `${name}.fifo`);
  rmSync(fifo, { force: true });
  const module = pactl("load-module", "module-pipe-source", `source_name=${name}`, `file=${fifo}`,
    `source_properties=device.description=${description}`);
  return { unplug: () => pactl("unload-module", module) };
}

test("microphone order: Record moves an entry up, an unplugged one reads not connected after the refresh, and back", { skip }, async () => {
  let desk = plugMicrophone("desk", "Desk");
  try {
    const opened = await settingsPage("Dictation", {
      clock: true,
      setup: (page) => invoke(page, "set_microphone_priority", { devices: ["2- Pipe Mic", "Desk"] }),
    });
    const { page } = opened;
    await page.locator('[data-row="diktat.mikrofon.mikrofon"]').getByRole("button", { name: "Change" }).click();
    const dialog = page.getByRole("dialog", { name: "Microphone order" });
    const entry = (name) => dialog.locator(`[data-mikrofon="${name}"]`);
    await entry("Desk").getByText("connected", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Record via Desk" }).click();
    await waitUntil(() => entry("Desk").locator(".mikrofon-nummer").textContent().then((n) => n === "1"), "Desk at the top");
    const shown = async () => dialog.locator("[data-mikrofon]:not([data-mikrofon=''])").evaluateAll((rows) => rows.map((r) => r.dataset.mikrofon));
    assert.deepEqual(await shown(), ["Desk", "2- Pipe Mic"]);
    await waitUntil(() => JSON.stringify(storedPriority()) === JSON.stringify(["Desk", "2- Pipe Mic"]), "the list in the settings file");
    // The system default stays the last row and never joins the list.
    assert.equal(await dialog.locator("[data-mikrofon]").last().textContent().then((t) => t.includes("Automatic (system default)")), true);

    desk.unplug();
    desk = null;
    await page.clock.fastForward(10_000);
    await entry("Desk").getByText("not connected", { exact: true }).waitFor();
    await page.screenshot({ path: screenshotPath("settings", "microphone-order-unplugged") });
    desk = plugMicrophone("desk", "Desk");
    await page.clock.fastForward(10_000);
    await entry("Desk").getByText(/^(connected|active)$/).waitFor();
    assert.deepEqual(await shown(), ["Desk", "2- Pipe Mic"]);
    assert.deepEqual(storedPriority(), ["Desk", "2- Pipe Mic"]);
    await dialog.getByRole("button", { name: "Done" }).click();
    await invoke(page, "set_microphone_priority", { devices: [] });
    await opened.close();
  } finally {
    desk?.unplug();
  }
});

test("Set to 90 % raises the level of the sound server's microphone", { skip }, async () => {
  pactl("set-source-volume", "mic", "50%");
  const opened = await settingsPage("Dictation");
  const { page } = opened;
  const level = page.locator('[data-row="diktat.mikrofon.pegel"]');
  await level.getByText("50 %", { exact: true }).waitFor();
  await level.getByRole("button", { name: "Set to 90 %" }).click();
  await level.getByText("90 %", { exact: true }).waitFor();
  assert.equal(await level.getByRole("button").count(), 0);
  assert.match(pactl("get-source-volume", "mic"), /\b90%/);
  await opened.close();
});

test("log-on start whose entry cannot be written shows the switch off", { skip }, async () => {
  const opened = await settingsPage("App");
  const { page } = opened;
  const toggle = page.getByRole("switch", { name: "Start with the computer" });
  await toggle.waitFor();
  assert.equal(await toggle.getAttribute("aria-checked"), "false");
  const since = (await host.state()).calls.length;
  await toggle.click();
  // The switch follows the entry as read again after the change.
  await waitUntil(async () => {
    const calls = (await host.state()).calls.slice(since).map((c) => c.cmd);
    const change = calls.indexOf("change_autostart_setting");
    return change >= 0 && calls.indexOf("get_autostart_enabled", change) > change;
  }, "the entry read again after the change");
  await waitUntil(async () => (await toggle.getAttribute("aria-checked")) === "false", "the switch off");
  await opened.close();
});
