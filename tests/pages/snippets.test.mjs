// The snippets page on the real core: a snippet typed with pasted tabs and
// blank lines as it is stored, a long one cut to five lines, and a snippet
// that landed meanwhile kept by the page's write.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { openPage, screenshotPath, startBrowser, startHost } from "./harness.mjs";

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
});

const invoke = (cmd, args = {}) => control.page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);

async function snippetsPage(options) {
  const opened = await openPage(browser, host, "main", options);
  await opened.page.getByRole("button", { name: options?.nav ?? "Snippets", exact: true }).click();
  await opened.page.getByRole("heading", { name: options?.title ?? "Snippets", exact: true }).waitFor();
  return opened;
}

test("typed snippets are stored trimmed with inner blank lines, tabs as blanks, beside one written meanwhile", async () => {
  await invoke("update_dictionary_snippets", { snippets: [], revision: null });
  const opened = await snippetsPage();
  const { page } = opened;
  await invoke("update_dictionary_snippets", { snippets: [{ spoken: "elsewhere", written: "from another device" }], revision: null });
  await page.getByRole("textbox", { name: "Trigger phrase" }).fill("address");
  const text = page.getByRole("textbox", { name: "Text, line breaks are kept" });
  await text.fill("\nStreet\t1\n\nTown\n\n");
  await text.press("Control+Enter");
  await page.locator("[data-snippet='address']").waitFor();
  assert.deepEqual((await invoke("get_app_settings")).dictionary_snippets, [
    { spoken: "elsewhere", written: "from another device" },
    { spoken: "address", written: "Street 1\n\nTown" },
  ]);
  assert.equal(await page.getByRole("textbox", { name: "Trigger phrase" }).inputValue(), "");
  await opened.close();
});

test("a seven-line snippet shows five lines until opened; a duplicate phrase blocks Add", async () => {
  await invoke("update_dictionary_snippets", {
    snippets: [{ spoken: "Sign-off", written: "Kind regards,\n\nAda\nStreet 1\nTown\nPhone\nMail" }],
    revision: null,
  });
  const opened = await snippetsPage();
  const { page } = opened;
  const body = page.locator("[data-snippet='Sign-off'] .bs-inhalt");
  assert.equal(await body.textContent(), "Kind regards,\n\nAda\nStreet 1\nTown");
  await page.getByRole("textbox", { name: "Trigger phrase" }).fill("sign-off!");
  await page.getByText("“sign-off!” already has a snippet.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Add", exact: true }).isDisabled(), true);
  await page.screenshot({ path: screenshotPath("snippets", "light-en") });
  await page.getByRole("button", { name: "2 more lines" }).click();
  assert.equal((await body.textContent()).split("\n").length, 7);
  await opened.close();
});
