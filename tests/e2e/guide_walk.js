// Added to every page by the `make run` test (PARLAVO_TEST_HOOKS=1
// PARLAVO_TEST_PAGE_SCRIPT=this file): in the main window it goes through
// the first-run guide as a new user does, by the buttons the guide shows,
// and logs each page it meets on the console (which reaches the program's
// standard output):
//   page-watch main guide TITLE       a page of the guide, the sign-in screen
//                                     or the closing page, by its title
//   page-watch main guide-click TEXT  a button or choice it pressed
//   page-watch main toast TEXT        a toast that appeared
//   page-watch main app               the application frame (the guide is over)
// The path: "Sign in" in the account step, the microphone test and on
// whatever it finds, recognition "On this device" with the light tier's
// download, "Skip" in the dictation step, "Done" on the closing page.
(() => {
  if (window.__PARLAVO_WINDOW_LABEL__ !== "main") return;
  const say = (text) => console.log(`page-watch main ${text}`);
  const textOf = (node) => (node ? node.textContent.replace(/\s+/g, " ").trim() : "");
  const buttons = () => [...document.querySelectorAll("button")];
  const button = (...names) => buttons().find((b) => names.includes(textOf(b)) && !b.disabled);

  // Each element is pressed once; a page that comes again has new elements.
  const pressed = new WeakSet();
  const press = (element, what) => {
    if (!element || pressed.has(element)) return false;
    pressed.add(element);
    say(`guide-click ${what || textOf(element)}`);
    element.click();
    return true;
  };

  let lastTitle = null;
  let over = false;
  const toasts = new WeakSet();
  const act = () => {
    for (const toast of document.querySelectorAll("[role=status], [role=alert]")) {
      if (textOf(toast) && !toasts.has(toast)) {
        toasts.add(toast);
        say(`toast ${textOf(toast)}`);
      }
    }
    if (over) return;
    if (document.querySelector("nav.leiste")) {
      over = true;
      say("app");
      return;
    }
    const heading = document.querySelector("h1");
    const trial = document.querySelector('textarea[aria-label="Trial field"]');
    const title = trial ? `dictation ${textOf(heading)}` : textOf(heading);
    if (!title) return;
    if (title !== lastTitle) {
      lastTitle = title;
      say(`guide ${title}`);
    }
    if (title === "Welcome to Parlavo" || title === "Sign-in required") {
      press(button("Sign in"));
    } else if (title === "Where should your dictation be recognised?") {
      const local = [...document.querySelectorAll("[role=radio]")].find((r) => textOf(r).includes("On this device"));
      if (local && local.getAttribute("aria-checked") !== "true") press(local, "On this device");
      else if (local) press(button("Continue"));
    } else if (title === "Recognition on this device") {
      const light = document.querySelector('.stufe[data-tier="tier-light"]');
      const download = light && [...light.querySelectorAll("button")].find((b) => textOf(b) === "Download");
      if (download && !download.disabled) press(download, "Download tier-light");
      press(button("Continue"));
    } else if (trial) {
      press(button("Skip"));
    } else if (title === "Setup complete") {
      press(button("Done"));
    } else if (!press(button("Continue", "Continue anyway"))) {
      // The microphone check: its test once, then whatever the result offers.
      press(button("Start test"));
    }
  };
  new MutationObserver(act).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
})();
