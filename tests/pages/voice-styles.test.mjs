// The voice styles page on the real core: the baseline cards by keyboard,
// "Raw" as the clean-up switched off, and the choice read back on return.
// The baseline's command keeps the clean-up hotkeys in step, so the host
// holds its hotkeys in memory.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let host;
let browser;
let control;
before(async () => {
  host = await startHost({ args: ["--memory-shortcuts"] });
  browser = await startBrowser();
  control = await openPage(browser, host, "main");
  await invoke("finish_onboarding", {});
});
after(async () => {
  await control?.close();
  await browser?.close();
  await host?.stop();
});

const invoke = (cmd, args = {}) => control.page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);

async function stylesPage(options) {
  const opened = await openPage(browser, host, "main", options);
  await opened.page.getByRole("button", { name: "Voice Styles", exact: true }).click();
  await opened.page.getByRole("heading", { name: "Voice Styles", exact: true }).waitFor();
  return opened;
}

async function waitUntil(check, what) {
  for (const end = Date.now() + 10_000; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

const mailStyle = async () => (await invoke("get_app_settings")).voice_styles.find((s) => s.id === "mail");

test("the mail style: switched on, its variants chosen by wrapping arrows and Home/End, read back on return", async () => {
  await invoke("set_voice_style_enabled", { styleId: "mail", enabled: false });
  await invoke("set_voice_style_variant", { styleId: "mail", variantId: "locker" });
  const opened = await stylesPage();
  const { page } = opened;
  const group = page.getByRole("radiogroup", { name: "Mail" });
  assert.equal(await group.getAttribute("aria-disabled"), "true");
  await group.getByRole("radio", { name: "Relaxed" }).focus();
  await page.keyboard.press("ArrowRight");
  await page.waitForFunction(() => document.activeElement?.textContent?.startsWith("Formal"));
  assert.equal((await mailStyle()).variant, "locker", "a style that is off is not changed by keys");

  await page.getByRole("switch", { name: "Own style for Mail" }).click();
  await waitUntil(async () => (await mailStyle()).enabled, "the mail style stored as on");
  assert.equal(await group.getAttribute("aria-disabled"), null);
  await group.getByRole("radio", { name: "Formal" }).focus();
  await page.keyboard.press("ArrowLeft");
  await group.getByRole("radio", { name: "Relaxed", checked: true }).waitFor();
  await page.keyboard.press("Home");
  await group.getByRole("radio", { name: "Formal", checked: true }).waitFor();
  await waitUntil(async () => (await mailStyle()).variant === "foermlich", "the formal variant stored");
  await page.screenshot({ path: screenshotPath("voice-styles", "light-en") });
  await opened.close();

  const again = await stylesPage();
  await again.page.getByRole("radiogroup", { name: "Mail" }).getByRole("radio", { name: "Formal", checked: true }).waitFor();
  await again.close();
});

test("Raw switches the clean-up off and keeps the stored baseline; Strong switches it back on", async () => {
  assert.equal(await invoke("set_post_process_baseline", { baseline: "stark" }), null);
  const opened = await stylesPage();
  const { page } = opened;
  const baseline = page.getByRole("radiogroup", { name: "Baseline" });
  await baseline.getByRole("radio", { name: /^Strong/, checked: true }).waitFor();
  await baseline.getByRole("radio", { name: /^Raw/ }).click();
  await waitUntil(async () => (await invoke("get_app_settings")).post_process_enabled === false, "the clean-up switched off");
  await baseline.getByRole("radio", { name: /^Raw/, checked: true }).waitFor();
  assert.equal((await invoke("get_app_settings")).post_process_baseline, "stark", "the baseline is kept for later");
  assert.equal(await invoke("get_post_process_baseline"), "roh");
  await opened.close();

  const again = await stylesPage();
  const back = again.page.getByRole("radiogroup", { name: "Baseline" });
  await back.getByRole("radio", { name: /^Raw/, checked: true }).waitFor();
  await back.getByRole("radio", { name: /^Strong/ }).click();
  await waitUntil(async () => (await invoke("get_app_settings")).post_process_enabled === true, "the clean-up switched on");
  assert.equal((await invoke("get_app_settings")).post_process_baseline, "stark");
  await again.close();
});
