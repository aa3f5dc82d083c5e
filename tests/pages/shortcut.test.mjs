// Shortcut capture on the real core with the framework's global-shortcut
// service on the test X display: a combination pressed in the capture
// dialog is stored and registered; one another X client holds is refused
// with the error toast and the previous combination stays; the Dictation
// settings change a hotkey through the same dialog, and show one refused at
// start as an error.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { openPage, startBrowser, startHost, startService, waitUntil } from "./harness.mjs";

// The X display holds the hotkeys; the guide's microphone step on the way
// to the dictation step reads the sound server.
const display = process.env.PARLAVO_TEST_DISPLAY === "1" && process.env.DISPLAY;
const pulse = process.env.PARLAVO_TEST_PULSE === "1";
const skip = (!display && "no test X display") || (!pulse && "no test sound server");

let service;
let host;
let other;
let holder;
let subject;
let browser;
let work;
// Signed in at the fake service, so the guide starts past its account step.
const signedIn = () => ["--shortcuts", "--service-base", service.base, "--refresh-token", "seed-refresh-token"];
before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(tmpdir(), "parlavo-shortcut-"));
  service = await startService(path.join(work, "service"));
  host = await startHost({ args: signedIn() });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await other?.stop();
  await subject?.stop();
  await holder?.stop();
  await host?.stop();
  await service?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__PARLAVO_IPC__.invoke(c, a), [cmd, args]);
const heading = (page, name) => page.getByRole("heading", { name, exact: true }).waitFor({ timeout: 15_000 });
const button = (page, name) => page.getByRole("button", { name, exact: true });
const transcribeKeys = async (page) => (await invoke(page, "get_app_settings")).bindings.transcribe.current_binding;

// The guide's dictation step, where the dictation shortcut is changed.
async function dictationStep() {
  const opened = await openPage(browser, host, "main");
  const { page } = opened;
  await invoke(page, "change_keyboard_implementation_setting", { implementation: "framework" }).catch(() => {});
  await invoke(page, "change_post_process_enabled_setting", { enabled: false });
  await page.reload();
  await heading(page, "Check microphone");
  await button(page, "Start test").click();
  await page.getByRole("button", { name: /^(Continue|Continue anyway)$/ }).first().click({ timeout: 20_000 });
  await heading(page, "Where should your dictation be recognised?");
  await button(page, "Continue").click();
  await page.getByRole("textbox", { name: "Trial field" }).waitFor();
  return opened;
}

test("shift, ctrl, K and release store shift+ctrl+k; a combination another X client holds is refused", { skip }, async () => {
  const opened = await dictationStep();
  const { page } = opened;
  assert.equal((await invoke(page, "get_app_settings")).keyboard_implementation, "framework");
  const before = await transcribeKeys(page);
  await button(page, "Change shortcut").click();
  await page.getByRole("dialog", { name: "Dictate" }).waitFor();
  await host.waitForCall((c) => c.cmd === "suspend_binding" && c.args.id === "transcribe", "the suspension");
  await page.keyboard.down("Shift");
  await page.keyboard.down("Control");
  await page.keyboard.down("K");
  await page.keyboard.down("K"); // auto-repeat: the key is held already
  await page.keyboard.up("K");
  await page.keyboard.up("Control");
  await page.keyboard.up("Shift");
  assert.equal(await page.getByTestId("shortcut-keys").textContent(), "ShiftCtrlK");
  await button(page, "Apply").click();
  await host.waitForCall((c) => c.cmd === "change_binding" && c.args.binding === "shift+ctrl+k", "the new combination");
  await page.getByRole("heading", { name: /^Hold/ }).getByText("K", { exact: true }).waitFor();
  assert.equal(await transcribeKeys(page), "shift+ctrl+k");
  assert.notEqual(before, "shift+ctrl+k");

  // A second core on the same display takes ctrl+alt+j for itself.
  other = await startHost({ args: signedIn() });
  const second = await openPage(browser, other, "main");
  const taken = await invoke(second.page, "change_binding", { id: "transcribe", binding: "ctrl+alt+j" });
  assert.equal(taken.success, true, JSON.stringify(taken));
  await second.close();

  const from = (await host.state()).calls.length;
  await button(page, "Change shortcut").click();
  await page.getByRole("dialog", { name: "Dictate" }).waitFor();
  // As above: the dialog takes keys once the core has suspended the binding.
  await waitUntil(
    async () => (await host.state()).calls.slice(from).some((c) => c.cmd === "suspend_binding" && c.args.id === "transcribe"),
    "the second suspension",
  );
  await page.keyboard.down("Control");
  await page.keyboard.down("Alt");
  await page.keyboard.down("J");
  await page.keyboard.up("J");
  await page.keyboard.up("Alt");
  await page.keyboard.up("Control");
  await button(page, "Apply").click();
  await page.getByText("The shortcut could not be set. Try again.").waitFor();
  // The refusal puts the previous combination back, registered again.
  const restored = async () => (await host.state()).calls.slice(from).filter((c) => c.cmd === "change_binding").map((c) => c.args.binding);
  for (const end = Date.now() + 10_000; (await restored()).join() !== "ctrl+alt+j,shift+ctrl+k"; ) {
    if (Date.now() > end) throw new Error(`no restore: ${await restored()}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(await transcribeKeys(page), "shift+ctrl+k");
  opened.expectProblem(/Failed to update binding transcribe/);
  opened.expectProblem(/Failed to change the shortcut/);
  await opened.close();
});

test("the Dictation settings change a hotkey through the same capture dialog", { skip }, async () => {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "the previous main page's end");
  const opened = await openPage(browser, host, "main");
  const { page } = opened;
  await invoke(page, "finish_onboarding");
  await page.reload();
  await button(page, "Settings").click();
  await page.getByRole("tab", { name: "Dictation", exact: true }).click();
  const row = page.locator('[data-row="diktat.kuerzel.erneut"]');
  await row.getByRole("button", { name: "Change Paste last dictation again" }).click();
  await page.getByRole("dialog", { name: "Paste last dictation again" }).waitFor();
  await host.waitForCall((c) => c.cmd === "suspend_binding" && c.args.id === "replay_last", "the suspension");
  // Pressed in this order, released in the reverse one.
  const keys = ["Control", "Shift", "Y"];
  for (const key of keys) await page.keyboard.down(key);
  for (const key of keys.reverse()) await page.keyboard.up(key);
  await button(page, "Apply").click();
  await host.waitForCall((c) => c.cmd === "change_binding" && c.args.id === "replay_last" && c.args.binding === "ctrl+shift+y", "the new combination");
  await row.getByText("Y", { exact: true }).waitFor();
  assert.equal((await invoke(page, "get_app_settings")).bindings.replay_last.current_binding, "ctrl+shift+y");
  await opened.close();
});

test("a combination another X client holds at start is an error in the Dictation settings until a free one is chosen", { skip }, async () => {
  // Another core on the display holds ctrl+alt+m.
  holder = await startHost({ args: signedIn() });
  const held = await openPage(browser, holder, "main");
  await invoke(held.page, "change_keyboard_implementation_setting", { implementation: "framework" }).catch(() => {});
  const taken = await invoke(held.page, "change_binding", { id: "transcribe", binding: "ctrl+alt+m" });
  assert.equal(taken.success, true, JSON.stringify(taken));
  const transcribe = (await invoke(held.page, "get_app_settings")).bindings.transcribe;
  await held.close();

  // A core whose stored dictation key is that combination starts.
  const data = path.join(work, "subject");
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(data, "settings_store.json"), JSON.stringify({
    settings: {
      keyboard_implementation: "framework", post_process_enabled: false, show_whats_new_on_update: false,
      bindings: { transcribe: { ...transcribe, current_binding: "ctrl+alt+m" } },
    },
  }));
  subject = await startHost({ args: [...signedIn(), "--data-dir", data] });
  const opened = await openPage(browser, subject, "main");
  const { page } = opened;
  await invoke(page, "finish_onboarding");
  await page.reload();
  await button(page, "Settings").click();
  await page.getByRole("tab", { name: "Dictation", exact: true }).click();
  const row = page.locator('[data-row="diktat.kuerzel.diktieren"]');
  const refusal = row.getByRole("alert");
  await refusal.waitFor({ timeout: 15_000 });
  assert.match(await refusal.textContent(), /^The desktop did not bind this shortcut, so it does nothing: .+\. Choose another combination\.$/);
  assert.equal((await invoke(page, "get_shortcut_status")).mechanism, "keyboard_hook");

  // A free combination chosen in the capture dialog takes the error away.
  await row.getByRole("button", { name: "Change Dictate" }).click();
  await page.getByRole("dialog", { name: "Dictate" }).waitFor();
  await subject.waitForCall((c) => c.cmd === "suspend_binding" && c.args.id === "transcribe", "the suspension");
  const keys = ["Control", "Alt", "Y"];
  for (const key of keys) await page.keyboard.down(key);
  for (const key of keys.reverse()) await page.keyboard.up(key);
  await button(page, "Apply").click();
  await subject.waitForCall((c) => c.cmd === "change_binding" && c.args.binding === "ctrl+alt+y", "the new combination");
  await refusal.waitFor({ state: "detached", timeout: 15_000 });
  assert.equal((await invoke(page, "get_shortcut_status")).bindings.transcribe, undefined);
  await opened.close();
});
