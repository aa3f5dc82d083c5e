// The dictionary page's shared dictionaries and personal sync on the real
// core, signed in at the fake service as its seeded account; other accounts
// own, join and fill dictionaries through the fake's control calls, and its
// journal shows what the core sent.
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
  await invoke("finish_onboarding", {});
});
after(async () => {
  await control?.close();
  await browser?.close();
  await host?.stop();
});

const invoke = (cmd, args = {}) => control.page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);

async function fake(method, command, body) {
  const answer = await fetch(`${host.service}/_fake-service/${command}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  if (!answer.ok) throw new Error(`fake ${command}: ${answer.status} ${await answer.text()}`);
  return answer.json();
}
const journal = async (method, pattern) => (await fake("GET", "journal")).filter((e) => e.method === method && pattern.test(`${e.path}?${e.query}`));
const script = (rules) => fake("POST", "script", rules);

async function dictionaryPage(options) {
  const opened = await openPage(browser, host, "main", options);
  await opened.page.getByRole("button", { name: options?.nav ?? "Dictionary", exact: true }).click();
  await opened.page.getByRole("heading", { name: options?.title ?? "Dictionary", exact: true }).waitFor();
  return opened;
}

async function create(page, name) {
  await page.getByRole("button", { name: "Create shared dictionary" }).click();
  await page.getByRole("textbox", { name: "Name" }).fill(name);
  await page.getByRole("dialog").getByRole("button", { name: "Create", exact: true }).click();
}

async function waitUntil(check, what) {
  for (const end = Date.now() + 10_000; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

// Another account dissolves its dictionary at the service, confirming the
// member count the service asks for.
async function dissolveAs(email, id) {
  const { refresh_token } = await fake("POST", "sign-in", { email });
  const tokens = await (await fetch(`${host.service}/auth/token`, { method: "POST", body: JSON.stringify({ refresh_token }) })).json();
  const call = (query) => fetch(`${host.service}/v1/dictionaries/${id}${query}`, { method: "DELETE", headers: { Authorization: `Bearer ${tokens.access_token}` } });
  let answer = await call("");
  if (answer.status === 409) answer = await call(`?members=${(await answer.json()).members}`);
  if (!answer.ok) throw new Error(`dissolving ${id}: ${answer.status}`);
}

const idOf = async (name) => (await invoke("get_app_settings")).shared_dictionaries.find((b) => b.name === name).id;
const barLine = (page) => page.locator(".wb-buchzeile");
const toast = (page, text) => page.locator("[data-toast]", { hasText: text }).first().waitFor();

// First, while the account has no shared dictionary at all.
test("without shared dictionaries: the page fetches on opening, then on focus at most once a minute (page clock)", async () => {
  const since = (await host.state()).calls.length;
  const fetches = async () => (await host.state()).calls.slice(since).filter((c) => c.cmd === "sync_shared_dictionaries").length;
  const opened = await openPage(browser, host, "main", { beforeLoad: (context) => context.clock.install() });
  const { page } = opened;
  await page.getByRole("button", { name: "Dictionary", exact: true }).click();
  await page.getByRole("heading", { name: "Dictionary", exact: true }).waitFor();
  await waitUntil(async () => (await fetches()) === 1, "the fetch on opening");
  // A focus event's fetch leaves the page before its next call, so a call
  // made after the event shows whether the event fetched.
  const focusThenCall = async () => {
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.evaluate(() => window.__PARLAVO_IPC__.invoke("get_app_settings", {}));
  };
  await page.clock.fastForward(30_000);
  await focusThenCall();
  assert.equal(await fetches(), 1, "30 s after opening: no fetch");
  await page.clock.fastForward(30_000);
  await focusThenCall();
  await waitUntil(async () => (await fetches()) === 2, "the fetch a minute later");
  await page.clock.fastForward(30_000);
  await focusThenCall();
  assert.equal(await fetches(), 2, "two focus events 30 s apart fetch once");
  await opened.close();
});

test("the owner: a created dictionary's tab and bar, five other members named as three and two more, no open invitations", async () => {
  const opened = await dictionaryPage();
  const { page } = opened;
  await create(page, "Team O'Neill");
  await toast(page, "“Team O'Neill” has been created.");
  await page.getByRole("tab", { name: /Team O'Neill/, selected: true }).waitFor();
  assert.equal(await barLine(page).textContent(), "yours");
  const id = Number(await idOf("Team O'Neill"));
  for (const name of ["ada", "ben", "cem", "dora", "eli"]) await fake("POST", "add-member", { dictionary: id, email: `${name}@example.org` });

  await page.getByRole("button", { name: "Invite", exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByText("No open invitations.").waitFor();
  await dialog.getByText("eli@example.org").waitFor();
  await dialog.getByRole("button", { name: "Close" }).click();
  assert.equal(await barLine(page).textContent(), "yours · ada@example.org, ben@example.org, cem@example.org and 2 more");

  await page.getByRole("textbox", { name: "Word or spoken form" }).fill("Stellwerk");
  await page.getByRole("button", { name: "Add", exact: true }).click();
  await page.getByTitle("Stellwerk", { exact: true }).waitFor();
  await page.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Dissolve" }).waitFor();
  assert.equal(await page.getByRole("menuitem", { name: "Leave" }).count(), 0);
  await page.keyboard.press("Escape");
  await opened.close();
});

test("dissolving asks twice, and again with the new count when someone joined in between", async () => {
  const opened = await dictionaryPage();
  const { page } = opened;
  await create(page, "Three");
  await page.getByRole("tab", { name: /Three/, selected: true }).waitFor();
  const id = Number(await idOf("Three"));
  for (const name of ["ada", "ben", "cem"]) await fake("POST", "add-member", { dictionary: id, email: `${name}@example.org` });

  await page.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Dissolve" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Dissolve", exact: true }).click();
  await dialog.getByText("3 other people use this dictionary. If you dissolve it, it is gone for them too.").waitFor();
  await fake("POST", "add-member", { dictionary: id, email: "dan@example.org" });
  await dialog.getByRole("button", { name: "Dissolve anyway" }).click();
  await dialog.getByText("4 other people use this dictionary. If you dissolve it, it is gone for them too.").waitFor();
  await dialog.getByRole("button", { name: "Dissolve anyway" }).click();
  await toast(page, "The shared dictionary has been dissolved.");
  await dialog.waitFor({ state: "detached" });
  const sent = (await journal("DELETE", new RegExp(`^/v1/dictionaries/${id}\\?`))).map((e) => e.query);
  assert.deepEqual(sent, ["", "members=3", "members=4"]);
  await opened.close();
});

test("a member: the joined dictionary is fetched, the menu offers Leave, and no buttons sit on others' entries", async () => {
  const made = await fake("POST", "create-dictionary", { email: "owner@example.org", name: "Theirs" });
  await fake("POST", "add-member", { dictionary: Number(made.id), email: "seed@example.org", signed_in: true });
  const opened = await dictionaryPage();
  const { page } = opened;
  await page.getByRole("button", { name: "Create shared dictionary" }).click();
  await page.getByRole("button", { name: "Fetch accepted invitation" }).click();
  await page.getByRole("tab", { name: /Theirs/ }).click();
  await barLine(page).getByText(/^Member/).waitFor();
  assert.equal(await page.getByRole("button", { name: "Invite", exact: true }).count(), 0);
  await page.getByRole("textbox", { name: "Word or spoken form" }).fill("Mine");
  await page.getByRole("button", { name: "Add", exact: true }).click();
  const mine = page.locator("[data-entry]", { has: page.getByTitle("Mine", { exact: true }) });
  await mine.getByText("by you").waitFor();
  await page.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Leave" }).waitFor();
  assert.equal(await page.getByRole("menuitem", { name: "Dissolve" }).count(), 0);
  await page.keyboard.press("Escape");
  await opened.close();
});

test("create and invite errors: a refused name stays in the dialog with its error, a full dictionary says so", async () => {
  const opened = await dictionaryPage();
  const { page } = opened;
  await script([{ method: "POST", path: "/v1/dictionaries", mode: "once", action: { status: 400, json: { error: "bad_name" } } }]);
  await create(page, "Taken");
  const dialog = page.getByRole("dialog");
  assert.equal(await dialog.getByRole("alert").textContent(), "The name is empty or too long.");
  assert.equal(await dialog.getByRole("textbox", { name: "Name" }).inputValue(), "Taken");
  assert.equal(await page.getByRole("textbox", { name: "Name" }).getAttribute("maxlength"), "80");
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  await page.getByRole("tab", { name: /Taken/, selected: true }).waitFor();

  await script([{ method: "POST", path: "/v1/dictionaries/*/invitations", mode: "once", action: { status: 400, json: { error: "too_many" } } }]);
  await page.getByRole("button", { name: "Invite", exact: true }).click();
  await page.getByRole("textbox", { name: "Email address" }).fill("full@example.org");
  await page.getByRole("dialog").getByRole("button", { name: "Invite", exact: true }).click();
  await toast(page, "This dictionary has no free places left. Remove a member or withdraw an invitation.");
  await opened.close();
});

test("personal sync: switching on asks first, Sync now sends one round each, switching off during an outage loses nothing", async () => {
  await invoke("update_custom_words", { words: ["Zug"], revision: null });
  const opened = await dictionaryPage();
  const { page } = opened;
  const sync = page.getByRole("switch", { name: "On every device" });
  await sync.click();
  await page.getByRole("dialog").getByText("What this does").waitFor();
  await page.getByRole("button", { name: "Turn on" }).click();
  await toast(page, "Everything is up to date.");
  const rounds = async () => (await journal("POST", /^\/v1\/dictionary\/sync\?/)).length;
  const before = await rounds();
  for (let i = 1; i <= 2; i++) {
    await page.getByRole("button", { name: "Sync now" }).click();
    await page.getByRole("button", { name: "Sync now", disabled: false }).waitFor();
    await page.getByText(/^Last synced: today, /).waitFor();
    assert.equal(await rounds(), before + i);
  }
  await script([{ method: "DELETE", path: "/v1/dictionary", mode: "sticky", action: { status: 500, json: { error: "down" } } }]);
  await sync.click();
  await toast(page, "Syncing is off. The copy on the server could not be deleted just now.");
  opened.expectProblem(/^Failed to turn off dictionary sync: /);
  assert.deepEqual((await invoke("get_app_settings")).custom_words, ["Zug"]);
  await opened.close();
});

test("screenshots: the dictionary with a shared dictionary open, snippets, voice styles and support, light and dark, English and German", async () => {
  await invoke("update_dictionary_snippets", { snippets: [{ spoken: "Sign-off", written: "Kind regards,\nAda" }], revision: null });
  const pages = [
    { view: "dictionary", nav: { en: "Dictionary", de: "Wörterbuch" }, title: { en: "Dictionary", de: "Wörterbuch" } },
    { view: "snippets", nav: { en: "Snippets", de: "Bausteine" }, title: { en: "Snippets", de: "Bausteine" } },
    { view: "voice-styles", nav: { en: "Voice Styles", de: "Voice Styles" }, title: { en: "Voice Styles", de: "Voice Styles" } },
    { view: "support", nav: { en: "Support", de: "Support" }, title: { en: "Support", de: "Support" } },
  ];
  try {
    for (const language of ["en", "de"]) {
      await invoke("change_app_language_setting", { language });
      for (const scheme of ["light", "dark"]) {
        await invoke("change_theme_setting", { theme: scheme });
        for (const row of pages) {
          const opened = await dictionaryPage({ colorScheme: scheme, nav: row.nav[language], title: row.title[language] });
          if (row.view === "dictionary") {
            await opened.page.getByRole("tab", { name: /Team O'Neill/ }).click();
            await opened.page.locator(".wb-buchzeile").waitFor();
          }
          await opened.page.screenshot({ path: screenshotPath("pages", `${row.view}-${scheme}-${language}`) });
          await opened.close();
        }
      }
    }
  } finally {
    await invoke("change_app_language_setting", { language: "en" });
    await invoke("change_theme_setting", { theme: "system" });
  }
});

test("vanished dictionaries: own entries adopted once (again is harmless), discarded, or the notice hidden", async () => {
  const books = {};
  for (const name of ["Gone A", "Gone B", "Gone C"]) {
    const made = await fake("POST", "create-dictionary", { email: "olga@example.org", name });
    await fake("POST", "add-member", { dictionary: Number(made.id), email: "seed@example.org", signed_in: true });
    books[name] = made.id;
  }
  await invoke("sync_shared_dictionaries");
  const opened = await dictionaryPage();
  const { page } = opened;
  // Own entries in two of them, written through the page.
  for (const [name, words] of [["Gone A", ["Ulme", "Birke"]], ["Gone B", ["Eibe"]]]) {
    await page.getByRole("tab", { name: new RegExp(name) }).click();
    for (const word of words) {
      await page.getByRole("textbox", { name: "Word or spoken form" }).fill(word);
      await page.getByRole("button", { name: "Add", exact: true }).click();
      await page.locator("[data-entry]", { has: page.getByTitle(word, { exact: true }) }).getByText("by you").waitFor();
    }
  }
  const personal = (await invoke("get_app_settings")).custom_words;
  for (const id of Object.values(books)) await dissolveAs("olga@example.org", id);
  // The open dictionary's own sync finds all three gone.
  await page.getByRole("button", { name: "More options" }).click();
  await page.getByRole("menuitem", { name: "Sync", exact: true }).click();

  const card = (name) => page.locator("[data-vanished]", { hasText: `“${name}”` });
  await card("Gone A").getByText("You wrote 2 of them yourself.").waitFor();
  await card("Gone B").getByText("You wrote 1 of them yourself.").waitFor();
  await card("Gone C").getByRole("button", { name: "Hide this notice" }).waitFor();
  await page.screenshot({ path: screenshotPath("pages", "dictionary-vanished-light-en") });

  const idA = String(books["Gone A"]);
  await card("Gone A").getByRole("button", { name: "Add these 2 entries to your own dictionary" }).click();
  await toast(page, "2 entries are now in your own dictionary.");
  await card("Gone A").waitFor({ state: "detached" });
  const adopted = (await invoke("get_app_settings")).custom_words;
  assert.deepEqual(adopted, [...personal, "Ulme", "Birke"]);
  // A second adoption (another page, a double click) finds nothing to take.
  assert.deepEqual(await invoke("adopt_vanished_shared_entries", { id: idA }), { adopted: 0, skipped: 0 });
  assert.deepEqual((await invoke("get_app_settings")).custom_words, adopted);

  await card("Gone B").getByRole("button", { name: "Discard your entries for good" }).click();
  await card("Gone B").waitFor({ state: "detached" });
  await card("Gone C").getByRole("button", { name: "Hide this notice" }).click();
  await card("Gone C").waitFor({ state: "detached" });
  const settings = await invoke("get_app_settings");
  assert.deepEqual(settings.vanished_shared_dictionaries, []);
  assert.deepEqual(settings.custom_words, adopted, "discarding keeps nothing of the dictionary");
  await opened.close();
});
