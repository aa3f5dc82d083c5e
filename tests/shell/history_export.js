// Added after page_watch.js by the export test: in the main window, opens
// History once the application frame is up and tells where the newest
// entry's "More options" button is, then, once its menu is open, where
// "Export audio" is, in the window's pixels, for the test to click them as a
// user would; then logs every toast the window shows.
//   page-watch main more-at X Y
//   page-watch main export-at X Y
//   page-watch main toast TITLE
(() => {
  if (window.__PARLAVO_WINDOW_LABEL__ !== "main") return;
  const say = (text) => console.log(`page-watch main ${text}`);
  const centre = (element) => {
    const box = element.getBoundingClientRect();
    const scale = window.devicePixelRatio || 1;
    return `${Math.round((box.left + box.width / 2) * scale)} ${Math.round((box.top + box.height / 2) * scale)}`;
  };
  const navButton = (name) =>
    [...document.querySelectorAll("nav.leiste button")].find((b) => b.textContent.trim() === name);
  const exportItem = () =>
    [...document.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === "Export audio");

  let step = "open";
  const toasts = new Set();
  const next = () => {
    if (step === "open" && navButton("History")) {
      step = "more";
      navButton("History").click();
    }
    const more = step === "more" && document.querySelector('button[aria-label="More options"]');
    if (more) {
      step = "export";
      say(`more-at ${centre(more)}`);
    }
    const item = step === "export" && exportItem();
    if (item) {
      step = "toasts";
      say(`export-at ${centre(item)}`);
    }
    for (const title of document.querySelectorAll(".toast-titel")) {
      if (toasts.has(title)) continue;
      toasts.add(title);
      say(`toast ${title.textContent.trim()}`);
    }
  };
  new MutationObserver(next).observe(document, { subtree: true, childList: true });
})();
