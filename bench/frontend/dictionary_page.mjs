// The dictionary page with 5,000 words and 5,000 replacements in headless
// Chromium against the real core: the first render after choosing the page,
// showing all entries, and one keystroke in the add row (with all entries
// shown). The first render includes building, filtering and sorting the list.
//
//   node bench/frontend/dictionary_page.mjs build/bin/parlavo-page-host [runs]
import { openPage, startBrowser, startHost } from "./page_harness.mjs";

const runs = Number(process.argv[3] ?? 5);

const host = await startHost();
const browser = await startBrowser();
const control = await openPage(browser, host, "main");
const invoke = (cmd, args = {}) => control.page.evaluate(([cmd, args]) => window.__PARLAVO_IPC__.invoke(cmd, args), [cmd, args]);
await invoke("finish_onboarding", {});
await invoke("update_custom_words", { words: Array.from({ length: 5000 }, (_, i) => `Wort${i}`), revision: null });
await invoke("update_dictionary_replacements", {
  replacements: Array.from({ length: 5000 }, (_, i) => ({ spoken: `gesprochen ${i}`, written: `Geschrieben ${i}` })),
  revision: null,
});

// Milliseconds from `action` in the page to the frame after the DOM holds
// what `ready` looks for.
const timed = (page, action, ready) =>
  page.evaluate(
    ([action, ready]) =>
      new Promise((resolve) => {
        const start = performance.now();
        new Function(action)();
        const check = () => (document.querySelector(ready) ? requestAnimationFrame(() => resolve(performance.now() - start)) : requestAnimationFrame(check));
        check();
      }),
    [action, ready],
  );

const figures = { firstRender: [], showAll: [], keystroke: [] };
for (let run = 0; run < runs; run++) {
  const opened = await openPage(browser, host, "main");
  const { page } = opened;
  await page.getByRole("button", { name: "Home", exact: true }).waitFor();
  figures.firstRender.push(await timed(page,
    `[...document.querySelectorAll("nav button")].find((b) => b.textContent.trim() === "Dictionary").click()`, "[data-entry]"));
  figures.showAll.push(await timed(page,
    `document.querySelector(".wb-alle").click()`, "[data-entry]:nth-child(10000)"));
  const keys = [];
  for (const letter of "Stellwerk") {
    keys.push(await page.evaluate((letter) => new Promise((resolve) => {
      const input = document.querySelector("input[aria-label='Word or spoken form']");
      const start = performance.now();
      input.value += letter;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
    }), letter));
  }
  figures.keystroke.push(keys.reduce((a, b) => a + b, 0) / keys.length);
  await opened.close();
}

const median = (list) => list.slice().sort((a, b) => a - b)[Math.floor(list.length / 2)];
for (const [name, list] of Object.entries(figures)) {
  if (list.length) console.log(`${name}: median ${median(list).toFixed(1)} ms (${list.map((v) => v.toFixed(1)).join(", ")})`);
}
await control.close();
await browser.close();
await host.stop();
