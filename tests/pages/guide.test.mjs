// The first-run guide on the real core, signed in at the fake of the
// maker's service, with the model catalogue on the fake's release files and
// the recording manager on the test sound server: where the guide opens,
// the microphone check and the device pick, a download given up for hosted
// recognition, the closing page's log-on start, and a picture of each step.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, openSync, closeSync, readdirSync, readFileSync, rmSync, symlinkSync, writeSync } from "node:fs";
import { constants as fsConstants } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, test } from "node:test";

import { env, openPage, screenshotPath, startBrowser, startHost, startService } from "./harness.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
const repo = path.resolve(here, "../..");
// Every step after the account reads the microphones of the sound server.
const pulse = process.env.PARLAVO_TEST_PULSE === "1" && process.env.PARLAVO_TEST_MIC_FIFO;
const skip = !pulse && "no test sound server";

let service;
let host;
let browser;
let work;
before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(tmpdir(), "parlavo-guide-"));
  service = await startService(path.join(work, "service"));
  host = await startHost({
    args: ["--service-base", service.base, "--refresh-token", "seed-refresh-token", "--release-base", `${service.base}/releases`],
    extraEnv: { XDG_CONFIG_HOME: path.join(work, "config") },
  });
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
  await service?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__PARLAVO_IPC__.invoke(c, a), [cmd, args]);
const heading = (page, name) => page.getByRole("heading", { name, exact: true }).waitFor({ timeout: 15_000 });
const button = (page, name) => page.getByRole("button", { name, exact: true });
const callsOf = async (since, cmd) => (await host.state()).calls.slice(since).filter((c) => c.label === "main" && c.cmd === cmd);

async function waitUntil(check, what, timeoutMs = 10_000) {
  for (const end = Date.now() + timeoutMs; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

// A fresh main page once the previous one has gone; a test that fails
// still closes it, so the next test can open its own.
const open = new Set();
async function guidePage(options) {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "the previous main page's end");
  const opened = await openPage(browser, host, "main", options);
  open.add(opened);
  const close = opened.close;
  opened.close = async () => {
    open.delete(opened);
    await close();
  };
  return opened;
}
afterEach(async () => {
  for (const opened of open) await opened.context.close();
  open.clear();
});

// The pipe microphone, fed in real time as a microphone delivers sound
// (48 kHz stereo): silence unless a recording plays. A recording waits for
// its listener: while the pipe is full (the capture is still opening, which
// takes seconds on a loaded machine) it does not play on into the void.
function startMicrophone() {
  const fd = openSync(process.env.PARLAVO_TEST_MIC_FIFO, fsConstants.O_WRONLY | fsConstants.O_NONBLOCK);
  const chunk = 480; // 10 ms
  let playing = null; // {samples (16 kHz mono), gain, at}
  let silence = 0; // frames of silence written since the last recording
  let waiters = [];
  let written = 0;
  const start = Date.now();
  const timer = setInterval(() => {
    const due = Math.floor(((Date.now() - start) / 1000) * 48000) + chunk * 2;
    for (; written < due; written += chunk) {
      const before = playing && { ...playing };
      const pcm = Buffer.alloc(chunk * 4);
      for (let i = 0; i < chunk; i++) {
        let value = 0;
        if (playing) {
          const source = playing.samples[Math.floor(playing.at++ / 3)];
          if (source === undefined) playing = null;
          else value = Math.max(-32768, Math.min(32767, Math.round(source * playing.gain)));
        }
        pcm.writeInt16LE(value, i * 4);
        pcm.writeInt16LE(value, i * 4 + 2);
      }
      try {
        writeSync(fd, pcm);
      } catch (e) {
        if (e.code !== "EAGAIN") throw e;
        if (before) {
          playing = before;
          written = due;
          break;
        }
      }
      silence = playing ? 0 : silence + chunk;
    }
    waiters = waiters.filter((w) => (silence >= w.frames ? (w.resolve(), false) : true));
  }, 10);
  return {
    play(samples, gain) {
      playing = { samples, gain, at: 0 };
      silence = 0;
    },
    quiet() {
      playing = null;
    },
    // Resolves once `seconds` of silence have been delivered in a row.
    silentFor(seconds) {
      return new Promise((resolve) => waiters.push({ frames: seconds * 48000, resolve }));
    },
    stop() {
      clearInterval(timer);
      closeSync(fd);
    },
  };
}

function speechSamples() {
  const wav = readFileSync(path.join(repo, "resources/samples/sample.wav"));
  const data = wav.indexOf("data") + 8;
  const samples = new Int16Array((wav.length - data) >> 1);
  for (let i = 0; i < samples.length; i++) samples[i] = wav.readInt16LE(data + i * 2);
  return samples;
}

const sourceVolume = () => execFileSync("pactl", ["get-source-volume", "mic"], { encoding: "utf8" });
const setSourceVolume = (percent) => execFileSync("pactl", ["set-source-volume", "mic", `${percent}%`]);

// Runs the microphone step's test with `samples` at `gain` (silence when
// none) and waits for the verdict's title. The recording is shorter than
// the test, so silence follows it while the capture still reads: the pipe
// keeps what was written last once nobody reads it.
async function runCheck(page, microphone, samples, gain, verdict) {
  microphone.quiet();
  await microphone.silentFor(2);
  if (samples) microphone.play(samples.subarray(0, 16000 * 4), gain);
  await page.getByRole("button", { name: /^(Start test|Test again|Test starten|Erneut testen)$/ }).first().click();
  await heading(page, verdict);
  microphone.quiet();
}

test("signed in with the Linux permission answer: the guide opens on the microphone step with the first two done", { skip }, async () => {
  const opened = await guidePage();
  const { page } = opened;
  await heading(page, "Check microphone");
  const steps = page.getByRole("list", { name: "Setup" }).getByRole("listitem");
  assert.deepEqual(await steps.evaluateAll((items) => items.map((li) => li.dataset.state)), ["fertig", "fertig", "aktiv", "offen", "offen"]);
  assert.equal(await page.locator("[aria-current=step]").textContent(), "3Microphone");
  // No system switch for the microphone here: access reads as not refused.
  assert.notEqual((await invoke(page, "get_windows_microphone_permission_status")).overall_access, "denied");
  await opened.close();
});

test("the microphone check on the test sound server: good, quiet with a real raise, and nothing heard", { skip }, async () => {
  setSourceVolume(100);
  const opened = await guidePage();
  const { page } = opened;
  await heading(page, "Check microphone");
  const speech = speechSamples();
  const microphone = startMicrophone();
  after(() => microphone.stop());
  await runCheck(page, microphone, speech, 1, "Your microphone sounds good.");
  assert.ok(Number(await page.getByRole("meter", { name: "Level" }).getAttribute("aria-valuenow")) > 0, "the run's peak is shown");
  await page.getByText(/^Via /).waitFor();
  // The same speech with the input level far below the low mark.
  setSourceVolume(38);
  await runCheck(page, microphone, speech, 1, "Too quiet.");
  await button(page, "Set level to 90 %").click();
  await page.getByText("The level is now at 90 %. Start the test again.").waitFor();
  assert.match(sourceVolume(), /\b90%/);
  await runCheck(page, microphone, null, 1, "No signal");
  await page.getByText("Is Parlavo allowed to use the microphone?").waitFor();
  await opened.close();
});

// The sound settings program the test desktop has.
const volumeControl = ["/usr/bin", "/usr/local/bin"].some((dir) => existsSync(path.join(dir, "pavucontrol")));
const noVolumeControl = !volumeControl && "pavucontrol is not installed (scripts/packages/ui.txt)";
const noDisplay = !process.env.DISPLAY && "no test display";

// The windows named `name` on the test display.
const windowsNamed = (name) => {
  try {
    return execFileSync("xdotool", ["search", "--name", name], { encoding: "utf8" }).split("\n").filter(Boolean);
  } catch {
    return []; // none found
  }
};

// A folder standing in for PATH: every program on it but `left`.
function pathWithout(left) {
  const dir = mkdtempSync(path.join(work, "path-"));
  for (const from of (process.env.PATH ?? "").split(":").filter(Boolean)) {
    let names = [];
    try {
      names = readdirSync(from);
    } catch {
      continue; // a folder of PATH that is not there
    }
    for (const name of names) {
      if (left.includes(name) || existsSync(path.join(dir, name))) continue;
      symlinkSync(path.join(from, name), path.join(dir, name));
    }
  }
  return dir;
}

test("'Check microphone access' on the no-signal page opens the sound settings, or says the desktop has none", { skip: skip || noDisplay || noVolumeControl }, async () => {
  setSourceVolume(100);
  const microphone = startMicrophone();
  after(() => microphone.stop());
  const line = { en: "No sound settings were found on this desktop.", de: "Auf diesem Desktop wurden keine Toneinstellungen gefunden." };

  // With PulseAudio's volume control: its window opens on the display.
  const opened = await guidePage();
  await heading(opened.page, "Check microphone");
  await runCheck(opened.page, microphone, null, 1, "No signal");
  const before = windowsNamed("^Volume Control$");
  await button(opened.page, "Check microphone access").click();
  let shown = [];
  await waitUntil(async () => (shown = windowsNamed("^Volume Control$").filter((id) => !before.includes(id))).length > 0,
    "volume control window", 30_000);
  for (const id of shown) {
    const pid = execFileSync("xdotool", ["getwindowpid", id], { encoding: "utf8" }).trim();
    if (pid) process.kill(Number(pid));
  }
  assert.equal(await opened.page.getByText(line.en).count(), 0);
  await opened.close();

  // Without any sound settings program: the page says so, in German here.
  const bare = await startHost({
    args: ["--service-base", service.base, "--refresh-token", "seed-refresh-token", "--release-base", `${service.base}/releases`],
    extraEnv: {
      XDG_CONFIG_HOME: path.join(work, "config-bare"),
      PATH: pathWithout(["pavucontrol", "gnome-control-center", "kcmshell5", "systemsettings"]),
    },
  });
  try {
    const page = (await openPage(browser, bare, "main")).page;
    await invoke(page, "change_app_language_setting", { language: "de" });
    await page.reload();
    await heading(page, "Mikrofon prüfen");
    await runCheck(page, microphone, null, 1, "Kein Signal");
    await button(page, "Mikrofonzugriff prüfen").click();
    await page.getByText(line.de).waitFor();
    await page.screenshot({ path: screenshotPath("guide", "no-sound-settings-de") });
    await page.context().close();
  } finally {
    await bare.stop();
  }
});

test("picking a microphone on a fresh set-up puts it first and keeps the system default last", { skip }, async () => {
  // A second microphone beside the pipe one, which records now.
  const module = execFileSync("pactl", ["load-module", "module-pipe-source", "source_name=desk",
    `file=${path.join(work, "desk.fifo")}`, "source_properties=device.description=Desk"], { encoding: "utf8" }).trim();
  try {
    const opened = await guidePage();
    const { page } = opened;
    await heading(page, "Check microphone");
    // The list as a fresh set-up holds it, read by the page when it loads.
    await invoke(page, "set_microphone_priority", { devices: ["default"] });
    await page.reload();
    await heading(page, "Check microphone");
    await page.getByRole("button", { name: "Microphone" }).click();
    await page.getByRole("option", { name: "Desk" }).click();
    await host.waitForCall((c) => c.cmd === "set_microphone_priority" && c.args.devices[0] === "Desk", "the priority write");
    assert.deepEqual((await invoke(page, "get_app_settings")).microphone_priority, ["Desk", "default"]);
    await invoke(page, "set_microphone_priority", { devices: [] });
    await opened.close();
  } finally {
    execFileSync("pactl", ["unload-module", module]);
  }
});

// Leaves the microphone step: the test first, then on.
async function pastMicrophone(page) {
  await heading(page, "Check microphone");
  await button(page, "Start test").click();
  await page.getByRole("button", { name: /^(Continue|Continue anyway)$/ }).first().click({ timeout: 20_000 });
}

test("hosted chosen after a tier began downloading: the download is cancelled, then hosted is written, and hosted stays", { skip }, async () => {
  await service.control("POST", "release-faults", { stall_after: 1000 });
  const opened = await guidePage();
  const { page, since } = opened;
  await pastMicrophone(page);
  await heading(page, "Where should your dictation be recognised?");
  await page.getByRole("radio", { name: /On this device/ }).click();
  await button(page, "Continue").click();
  await heading(page, "Recognition on this device");
  await button(page, "Download").first().click();
  await service.control("GET", "wait-held?name=stall&count=1&timeout_ms=10000");
  await page.getByText("Until the tier is downloaded, Parlavo recognises through the server.").waitFor();
  await button(page, "Continue").waitFor();
  await button(page, "Back").click();
  await page.getByRole("radio", { name: /Through Parlavo/ }).click();
  await button(page, "Continue").click();
  await page.getByRole("textbox", { name: "Trial field" }).waitFor();
  const calls = (await host.state()).calls.slice(since).map((c) => c.cmd);
  const cancel = calls.indexOf("tier_cancel_download");
  const mode = calls.indexOf("change_recognition_mode_setting");
  assert.ok(cancel >= 0 && mode > cancel, `cancel before the mode: ${calls.join()}`);
  assert.deepEqual((await callsOf(since, "change_recognition_mode_setting")).map((c) => c.args.mode), ["hosted"]);
  // The held download goes on to its end; recognition stays hosted.
  await service.control("POST", "release-faults", {});
  await service.control("POST", "release?name=stall");
  await waitUntil(async () => !(await invoke(page, "tier_options")).some((t) => t.downloading), "the download's end");
  assert.equal((await invoke(page, "get_app_settings")).recognition_mode, "hosted");
  assert.deepEqual(await callsOf(since, "tier_activate"), []);
  await opened.close();
});

const catalogue = (language) => JSON.parse(readFileSync(path.join(env.frontend, "locales", language, "translation.json"), "utf8"));
const lookup = (texts, key) => key.split(".").reduce((node, part) => node[part], texts);

// Each step in the light and the dark scheme.
async function pictures(page, name, language) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForFunction((s) => document.documentElement.dataset.theme === s, scheme);
    await page.screenshot({ path: screenshotPath("guide", `${name}-${language}-${scheme}`) });
  }
  await page.emulateMedia({ colorScheme: "light" });
}

test("pictures of each guide step, light and dark, English and German", { skip }, async () => {
  for (const language of ["en", "de"]) {
    const texts = catalogue(language);
    const tr = (key) => lookup(texts, key);
    const opened = await guidePage();
    const { page } = opened;
    await invoke(page, "change_app_language_setting", { language });
    await invoke(page, "change_theme_setting", { theme: "system" });
    await page.reload();
    await heading(page, tr("einrichtung.mikrofon.titel"));
    await pictures(page, "microphone", language);
    await button(page, tr("tabDiktat.doctor.start")).click();
    await button(page, tr("einrichtung.mikrofon.trotzdem")).waitFor({ timeout: 20_000 });
    await pictures(page, "microphone-result", language);
    await button(page, tr("einrichtung.mikrofon.trotzdem")).click();
    await heading(page, tr("einrichtung.erkennung.titel"));
    await pictures(page, "recognition", language);
    await page.getByRole("radio", { name: new RegExp(tr("einrichtung.erkennung.lokal")) }).click();
    await button(page, tr("einrichtung.weiter")).click();
    await heading(page, tr("einrichtung.erkennung.stufeTitel"));
    await page.locator("[data-tier]").first().waitFor();
    await pictures(page, "recognition-tier", language);
    await button(page, tr("einrichtung.zurueck")).click();
    await page.getByRole("radio", { name: new RegExp(tr("einrichtung.erkennung.server")) }).click();
    await button(page, tr("einrichtung.weiter")).click();
    await page.getByRole("textbox", { name: tr("einrichtung.diktieren.feld") }).waitFor();
    await pictures(page, "dictation", language);
    await button(page, tr("einrichtung.diktieren.ueberspringen")).click();
    await heading(page, tr("einrichtung.fertig.titel"));
    await pictures(page, "done", language);
    await invoke(page, "change_app_language_setting", { language: "en" });
    await opened.close();
  }
  // The access step: this system never refuses the microphone, so the
  // bridge answers the guide's one permission query with a refusal.
  for (const language of ["en", "de"]) {
    const opened = await guidePage({
      beforeLoad: (context) => context.addInitScript(() => {
        window.__PARLAVO_BRIDGE_ANSWER__ = {
          cmd: "get_windows_microphone_permission_status",
          value: { supported: true, overall_access: "denied", device_access: "allowed", app_access: "denied", desktop_app_access: "denied" },
        };
      }),
    });
    await invoke(opened.page, "change_app_language_setting", { language });
    await opened.page.reload();
    await heading(opened.page, lookup(catalogue(language), "einrichtung.zugriff.windows.titel"));
    await pictures(opened.page, "access", language);
    await invoke(opened.page, "change_app_language_setting", { language: "en" });
    await opened.close();
  }
  // The account step shows on a core without an account.
  const signedOut = await startHost();
  try {
    for (const language of ["en", "de"]) {
      const opened = await openPage(browser, signedOut, "main");
      await invoke(opened.page, "change_app_language_setting", { language });
      await invoke(opened.page, "change_theme_setting", { theme: "system" });
      await opened.page.reload();
      await heading(opened.page, lookup(catalogue(language), "einrichtung.konto.titel"));
      await pictures(opened.page, "account", language);
      await opened.close();
      await waitUntil(async () => !(await signedOut.state()).pages.includes("main"), "the account page's end");
    }
  } finally {
    await signedOut.stop();
  }
});

test("Done with the switch on writes the log-on start entry and finishes the first run", { skip }, async () => {
  const opened = await guidePage();
  const { page } = opened;
  assert.equal((await invoke(page, "get_app_settings")).autostart_enabled ?? false, false);
  await pastMicrophone(page);
  await button(page, "Continue").click();
  await button(page, "Skip").click();
  await heading(page, "Setup complete");
  assert.equal(await page.getByRole("switch", { name: "Start with the computer" }).getAttribute("aria-checked"), "true");
  await button(page, "Done").click();
  // Home has no page heading of its own: its "Open stats" button says it is shown.
  await button(page, "Open stats").waitFor({ timeout: 15_000 });
  const entry = path.join(work, "config", "autostart", "Parlavo.desktop");
  assert.ok(existsSync(entry), "the autostart entry exists");
  const settings = await invoke(page, "get_app_settings");
  assert.equal(settings.onboarding_completed, true);
  assert.equal(settings.autostart_enabled, true);
  await opened.close();
});

// The capture streams the page host holds open on the test sound server.
function hostStreams() {
  const outputs = JSON.parse(execFileSync("pactl", ["-f", "json", "list", "source-outputs"], { encoding: "utf8" }));
  return outputs.filter((o) => o.properties?.["application.process.id"] === String(host.pid));
}

test("closing the microphone check while it listens closes the capture stream at once", { skip }, async () => {
  const opened = await guidePage();
  const { page } = opened;
  await invoke(page, "finish_onboarding");
  // The probe's answer reaching the page: the core's part of the check has
  // ended (its listening time runs on after the dialog closed).
  const probeAnswered = new Promise((resolve) => {
    page.on("websocket", (socket) => {
      let probe = null;
      socket.on("framesent", ({ payload }) => {
        const frame = JSON.parse(String(payload));
        if (frame.t === "call" && JSON.parse(frame.body).cmd === "run_microphone_probe") probe = frame.id;
      });
      socket.on("framereceived", ({ payload }) => {
        const frame = JSON.parse(String(payload));
        if (frame.t === "reply" && frame.id === probe) resolve();
      });
    });
  });
  const loaded = (await host.state()).calls.length;
  await page.reload();
  await button(page, "Open stats").waitFor({ timeout: 15_000 });
  await host.waitForListen("main", "open-microphone-doctor", loaded);
  await host.emit("open-microphone-doctor", null, "main");
  const dialog = page.getByRole("dialog");
  const mark = (await host.state()).calls.length;
  await dialog.getByRole("button", { name: "Start test" }).click();
  await waitUntil(async () => (await callsOf(mark, "run_microphone_probe")).length === 1, "the probe");
  await waitUntil(async () => hostStreams().length > 0, "the capture stream");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await waitUntil(async () => (await callsOf(mark, "stop_microphone_level_preview")).length === 1, "the preview's stop");
  // An on-demand stream the probe opened otherwise stays warm for minutes.
  await waitUntil(async () => hostStreams().length === 0, "the capture stream's end");
  // The host is stopped after this file's tests; a probe still listening
  // then would keep its command, and the host's end, waiting.
  await probeAnswered;
  await opened.close();
});
