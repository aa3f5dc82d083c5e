// The dictionary page on the real core with its settings store and
// history.db: entries typed, written around a change that landed meanwhile,
// removed and taken back, and a word list imported from a file.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

// The host's file dialog answers this path.
const folder = mkdtempSync(path.join(tmpdir(), "parlavo-dictionary-page-"));
const importFile = path.join(folder, "words.txt");
process.env.PARLAVO_PAGE_HOST_PICK = importFile;

let host;
let browser;
let control;
before(async () => {
  host = await startHost();
  browser = await startBrowser();
  control = await openPage(browser, host, "main");
  await invoke("finish_onboarding", {});
});
after(async () => {
  await control?.close();
  await browser?.close();
  await host?.stop();
  rmSync(folder, { recursive: true, force: true });
});

// A call of the core from outside the page under test, as another writer.
const invoke = (cmd, args = {}) => control.page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);
const stored = async () => invoke("get_app_settings");
const callsSince = async (since, cmd) => (await host.state()).calls.slice(since).filter((c) => c.label === "main" && c.cmd === cmd);

async function waitUntil(check, what) {
  for (const end = Date.now() + 10_000; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

// The application's main window showing the dictionary page.
async function dictionaryPage(options) {
  const opened = await openPage(browser, host, "main", { ...options, playAs: "main" });
  await opened.page.getByRole("button", { name: options?.nav ?? "Dictionary", exact: true }).click();
  await opened.page.getByRole("heading", { name: options?.title ?? "Dictionary", exact: true }).waitFor();
  return opened;
}

async function add(page, spoken, written = "") {
  await page.getByRole("textbox", { name: "Word or spoken form" }).fill(spoken);
  await page.getByRole("textbox", { name: "written as, optional" }).fill(written);
  await page.getByRole("button", { name: "Add", exact: true }).click();
}

const rowOf = (page, title) => page.locator("[data-entry]", { has: page.getByTitle(title, { exact: true }) });

test("typed entries keep their quotes; a word learned meanwhile survives the page's write", async () => {
  await invoke("update_custom_words", { words: [], revision: null });
  const opened = await dictionaryPage();
  const { page } = opened;
  await add(page, "  O'Neill ");
  await rowOf(page, "O'Neill").waitFor();

  // Another writer adds a word after the page read the list.
  await invoke("update_custom_words", { words: ["O'Neill", "Bahn"], revision: null });
  const since = (await host.state()).calls.length;
  await add(page, "Gleis");
  await rowOf(page, "Gleis").waitFor();
  assert.deepEqual((await stored()).custom_words, ["O'Neill", "Bahn", "Gleis"]);
  const writes = await callsSince(since, "update_custom_words");
  assert.equal(writes.length, 2, "the stale write and the one made again");
  assert.deepEqual(writes[1].args.words, ["O'Neill", "Bahn", "Gleis"]);

  await add(page, "x".repeat(51));
  await page.getByText("A word can be at most 50 characters long.").waitFor();
  await add(page, "gleis");
  await rowOf(page, "gleis").waitFor();
  await add(page, "GLEIS ->");
  await add(page, "bahnhof", "Bahnhof");
  await add(page, "BAHNHOF", "Hbf");
  await page.getByText("“BAHNHOF” already has a replacement.").waitFor();
  await opened.close();
});

test("deleting a word blocks it from being learned again; Undo takes back a learned replacement", async () => {
  await invoke("update_custom_words", { words: ["Zug", "Bahn"], revision: null });
  await invoke("update_dictionary_replacements", {
    replacements: [{ spoken: "aka", written: "also known as", learned: true, source: { kind: "learned" } }],
    revision: null,
  });
  const opened = await dictionaryPage();
  const { page } = opened;
  const learned = rowOf(page, "aka → also known as");
  await learned.getByText("learned", { exact: true }).waitFor();
  await learned.hover();
  await learned.getByRole("button", { name: "Undo" }).click();
  await learned.waitFor({ state: "detached" });
  const zug = rowOf(page, "Zug");
  await zug.hover();
  await zug.getByRole("button", { name: "Delete" }).click();
  await zug.waitFor({ state: "detached" });
  const record = await stored();
  assert.deepEqual(record.custom_words, ["Bahn"]);
  assert.deepEqual(record.dictionary_replacements, []);
  assert.ok(record.dismissed_correction_words.includes("zug"), JSON.stringify(record.dismissed_correction_words));
  await host.waitForCall((c) => c.cmd === "revert_learned_replacement" && c.args.spoken === "aka", "revert_learned_replacement");
  await opened.close();
});

test("twelve entries show nine; the rows sort by usage, then later first", async () => {
  const words = Array.from({ length: 12 }, (_, i) => `Wort${i + 1}`);
  await invoke("update_custom_words", { words, revision: null });
  await invoke("update_dictionary_replacements", { replacements: [], revision: null });
  const opened = await dictionaryPage();
  const { page } = opened;
  await page.getByRole("button", { name: "Show all 12 entries" }).waitFor();
  const shown = await page.locator("[data-entry] .wb-wort").allTextContents();
  assert.deepEqual(shown, words.slice().reverse().slice(0, 9));
  await page.screenshot({ path: screenshotPath("dictionary", "list-light-en") });
  await opened.close();
});

test("a mixed file: a preview row per line with its reason, then the lists grow by the preview's counts", async () => {
  await invoke("update_custom_words", { words: ["Zug"], revision: null });
  await invoke("update_dictionary_replacements", { replacements: [], revision: null });
  writeFileSync(importFile, [
    "# my words",
    "a;b",
    "x ->",
    "y -> y",
    "L".repeat(90),
    "Weiche",
    "Weiche",
    "Zug",
    "Stellwerk",
    "aka -> also known as",
    "AKA -> as known",
    "cost ${x}",
  ].join("\n") + "\n");
  const before = await stored();
  const opened = await dictionaryPage();
  const { page } = opened;
  await page.getByRole("button", { name: "Import from file" }).click();
  const rows = page.locator("[data-line]");
  await rows.first().waitFor();
  const lines = await rows.evaluateAll((all) => all.map((r) => [Number(r.dataset.line), r.querySelector(".wb-import-urteil").textContent]));
  const summary = await page.locator(".wb-import-summe").textContent();
  await page.screenshot({ path: screenshotPath("dictionary", "import-light-en") });
  assert.deepEqual(lines.map(([line]) => line), [2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], "no row for the comment, the rest in line order");
  const verdict = Object.fromEntries(lines);
  assert.equal(verdict[2], "Will be added");
  assert.equal(verdict[3], "Will not be added, only one side filled in");
  assert.equal(verdict[4], "Will not be added, changes nothing");
  assert.equal(verdict[5], "Will not be added, too long");
  assert.equal(verdict[6], "Will be added");
  assert.equal(verdict[7], "Will not be added, already in the dictionary as “Weiche”");
  assert.equal(verdict[8], "Will not be added, already in the dictionary as “Zug”");
  assert.equal(verdict[9], "Will be added");
  assert.equal(verdict[10], "Will be added");
  assert.equal(verdict[11], "Will not be added, appears twice in the file");
  // The import keeps what the list rules would refuse.
  assert.equal(verdict[12], "Will be added");
  assert.equal(summary, "5 new · 6 not added");
  const replacementRows = await page.locator("[data-line]:has(.wb-pfeil)").evaluateAll((all) => all.map((r) => Number(r.dataset.line)));
  assert.deepEqual(replacementRows, [2, 10], "a;b is a replacement");

  await page.getByRole("button", { name: "Add 5" }).click();
  await page.getByText("Added 5 entries from words.txt.").waitFor();
  const after = await stored();
  assert.equal(after.custom_words.length - before.custom_words.length, 3);
  assert.equal(after.dictionary_replacements.length - before.dictionary_replacements.length, 2);
  await opened.close();
});
