// Added to the main window's page by the desktop tests that read what the
// Home page tells the user starts a dictation (PARLAVO_TEST_HOOKS=1
// PARLAVO_TEST_PAGE_SCRIPT=this file):
//   page-watch main home-hint "TEXT"   the Home heading, each time it changes
(() => {
  if (window.__PARLAVO_WINDOW_LABEL__ !== "main") return;
  let last = null;
  const check = () => {
    const heading = document.querySelector("h1.start-titel");
    const now = heading ? heading.textContent.replace(/\s+/g, " ").trim() : "";
    if (!now || now === last) return;
    last = now;
    console.log(`page-watch main home-hint ${JSON.stringify(now)}`);
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, characterData: true });
})();
