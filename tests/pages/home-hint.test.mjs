// What the Home heading and the History's empty card tell a user of a
// desktop whose own bindings start Parlavo, in English and German: on sway
// the key its configuration binds (read from the sway test desktop,
// scripts/test-env/45-sway.sh, which binds the README's Ctrl+Space), the
// lines to add where its configuration binds none (a stand-in IPC socket
// answering a configuration without them), and on GNOME the custom
// shortcut, which is tapped.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { appPage, invoke, openPages, screenshotPath, startBrowser, startHost } from "./harness.mjs";

let browser;
let work;
before(async () => {
  work = await mkdtemp(path.join(os.tmpdir(), "parlavo-home-hint-"));
  browser = await startBrowser();
});
after(async () => {
  for (const opened of openPages) await opened.context.close();
  await browser?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

// A sway IPC socket that answers GET_CONFIG (type 9) with `config`.
async function swayStandIn(config) {
  const socket = path.join(work, `sway-${Date.now()}.sock`);
  const server = net.createServer((connection) => {
    let buffered = Buffer.alloc(0);
    connection.on("data", (chunk) => {
      buffered = Buffer.concat([buffered, chunk]);
      while (buffered.length >= 14) {
        const length = buffered.readUInt32LE(6);
        const type = buffered.readUInt32LE(10);
        if (buffered.length < 14 + length) return;
        buffered = buffered.subarray(14 + length);
        const body = Buffer.from(JSON.stringify(type === 9 ? { config } : { success: false }));
        const header = Buffer.alloc(14);
        header.write("i3-ipc", 0, "latin1");
        header.writeUInt32LE(body.length, 6);
        header.writeUInt32LE(type, 10);
        connection.write(Buffer.concat([header, body]));
      }
    });
  });
  await new Promise((resolve) => server.listen(socket, resolve));
  return { socket, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Home's heading and the History's empty card in `language`, with a
// screenshot of each.
async function shown(host, language, shot) {
  const opened = await appPage(browser, host, { setup: (page) => invoke(page, "change_app_language_setting", { language }) });
  const { page } = opened;
  const heading = page.locator("h1.start-titel");
  await heading.locator("[data-hint]").waitFor();
  const home = {
    heading: (await heading.innerText()).replace(/\s+/g, " ").trim(),
    lines: (await page.getByTestId("sway-lines").count()) ? await page.getByTestId("sway-lines").first().innerText() : null,
  };
  await page.screenshot({ path: screenshotPath("home-hint", `${shot}-home-${language}`) });
  await page.getByRole("button", { name: language === "de" ? "Verlauf" : "History", exact: true }).click();
  const card = page.locator(".verlauf .leerkarte");
  await card.locator("[data-hint]").waitFor();
  const history = (await card.locator(".leerkarte-text").innerText()).replace(/\s+/g, " ").trim();
  await page.screenshot({ path: screenshotPath("home-hint", `${shot}-history-${language}`) });
  await invoke(page, "change_app_language_setting", { language: "en" });
  await opened.close();
  return { ...home, history };
}

// The same sentence on Home and in the History's card, in each language,
// and no lines for sway's configuration.
async function expectWording(host, shot, wording) {
  for (const [language, sentence] of Object.entries(wording)) {
    assert.deepEqual(await shown(host, language, shot), { heading: sentence, lines: null, history: sentence }, language);
  }
}

const swayDesktop = process.env.PARLAVO_TEST_SWAY === "1";
test("on sway, the key its configuration binds: held, as the README's lines bind it", {
  skip: !swayDesktop && process.env.CI !== "true" && "no sway test desktop (source scripts/test-env/45-sway.sh)",
}, async () => {
  assert.ok(swayDesktop, "PARLAVO_TEST_SWAY is not set under CI");
  const host = await startHost({ args: ["--desktop-hotkeys", "sway"], extraEnv: { SWAYSOCK: process.env.PARLAVO_TEST_SWAY_SOCK } });
  try {
    // The settings' own shortcut (Ctrl+Super) is not what starts a dictation here.
    await expectWording(host, "sway-bound", { en: "Hold Ctrl Space and speak.", de: "Halte Strg Leertaste gedrückt und sprich." });
  } finally {
    await host.stop();
  }
});

test("on sway, a tap binding is tapped, and a configuration without one shows the lines to add", async () => {
  const tapped = await swayStandIn("set $mod Mod4\nbindsym $mod+d exec parlavo --toggle-transcription\n");
  let host = await startHost({ args: ["--desktop-hotkeys", "sway"], extraEnv: { SWAYSOCK: tapped.socket } });
  try {
    await expectWording(host, "sway-tap", { en: "Tap Super D to start and to stop.", de: "Tippe Super D zum Starten und Stoppen an." });
  } finally {
    await host.stop();
    await tapped.close();
  }

  const none = await swayStandIn("bindsym Mod4+Return exec foot\nmode resize {\n  bindsym Ctrl+space exec parlavo --toggle-transcription\n}\n");
  host = await startHost({ args: ["--desktop-hotkeys", "sway"], extraEnv: { SWAYSOCK: none.socket } });
  try {
    const en = await shown(host, "en", "sway-unbound");
    assert.equal(en.heading, "No key in sway's configuration starts a dictation yet. Add these lines to ~/.config/sway/config, then run swaymsg reload:");
    assert.equal(en.history, en.heading);
    // The lines for the settings' dictation shortcut (Ctrl+Super by default).
    assert.match(en.lines, /^bindsym --no-repeat Ctrl\+Super_L exec parlavo --toggle-transcription; mode parlavo$/m);
    assert.match(en.lines, /^bindsym --no-repeat --release Ctrl\+Super_L exec parlavo --toggle-transcription; mode default$/m);
    const de = await shown(host, "de", "sway-unbound");
    assert.equal(de.heading, "In der Konfiguration von sway startet noch keine Taste ein Diktat. Füge diese Zeilen in ~/.config/sway/config ein und führe dann swaymsg reload aus:");
    assert.equal(de.lines, en.lines);
  } finally {
    await host.stop();
    await none.close();
  }
});

test("on GNOME, the custom shortcut is tapped to start and to stop, whatever its key", async () => {
  const host = await startHost({ args: ["--desktop-hotkeys", "gnome"] });
  try {
    await expectWording(host, "gnome", {
      en: "Tap your custom shortcut to start dictating and tap it again to stop.",
      de: "Tippe dein eigenes Tastenkürzel an, um zu diktieren, und noch einmal, um aufzuhören.",
    });
  } finally {
    await host.stop();
  }
});
