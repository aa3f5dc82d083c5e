// Added to every page of the program by the desktop tests
// (PARLAVO_TEST_HOOKS=1 PARLAVO_TEST_PAGE_SCRIPT=this file): each line it
// logs on the console reaches the program's standard output, so a test reads
// what the real pages draw.
//   page-watch LABEL load N               the page's Nth load in this window
//   page-watch LABEL pill visible|hidden "TEXT"   the recording overlay's pill
//   page-watch LABEL card visible|hidden ID "TITLE"   the notice card
//   page-watch LABEL card-body ID "BODY"   the notice card's body text
//   page-watch LABEL problem TEXT          an error logged, uncaught or refused by the policy
// The first card the notice page shows makes it load once more, so that the
// test sees the card come back from the core's current card, with no event;
// a test that sets window.__PAGE_WATCH_RELOAD_TITLE__ first names the card
// whose showing does it (a start-up card may come before the one it raises).
(() => {
  const label = window.__PARLAVO_WINDOW_LABEL__;
  const say = (text) => console.log(`page-watch ${label} ${text}`);
  const loads = Number((window.name.match(/^page-watch-loads:(\d+)$/) || [])[1] || 0) + 1;
  window.name = `page-watch-loads:${loads}`;
  say(`load ${loads}`);

  const error = console.error.bind(console);
  console.error = (...args) => {
    say(`problem ${args.map(String).join(" ")}`);
    error(...args);
  };
  addEventListener("error", (e) => say(`problem error ${e.message}`));
  addEventListener("unhandledrejection", (e) => say(`problem unhandledrejection ${String(e.reason)}`));
  document.addEventListener("securitypolicyviolation", (e) =>
    say(`problem securitypolicyviolation ${e.violatedDirective} ${e.blockedURI}`),
  );

  const text = (node) => (node ? node.textContent.trim() : "");
  const drawn = {
    recording_overlay: () => {
      const pill = document.querySelector(".pill");
      if (!pill) return null;
      const shown = pill.classList.contains("visible") ? "visible" : "hidden";
      return `pill ${shown} ${JSON.stringify(text(pill.querySelector(".label")))}`;
    },
    notice_overlay: () => {
      const card = document.querySelector(".card");
      if (!card) return null;
      const shown = card.classList.contains("visible") ? "visible" : "hidden";
      return `card ${shown} ${card.dataset.id} ${JSON.stringify(text(card.querySelector(".title")))}`;
    },
  }[label];
  if (!drawn) return;
  const body = () => {
    const card = label === "notice_overlay" ? document.querySelector(".card") : null;
    return card ? `card-body ${card.dataset.id} ${JSON.stringify(text(card.querySelector(".body")))}` : null;
  };

  let last = null;
  let lastBody = null;
  const check = () => {
    const nowBody = body();
    if (nowBody !== null && nowBody !== lastBody) {
      lastBody = nowBody;
      say(nowBody);
    }
    const now = drawn();
    if (now === null || now === last) return;
    last = now;
    say(now);
    const title = window.__PAGE_WATCH_RELOAD_TITLE__;
    const reloads = now.startsWith("card visible") && (!title || now.endsWith(` ${JSON.stringify(title)}`));
    if (label === "notice_overlay" && loads === 1 && reloads) location.reload();
  };
  new MutationObserver(check).observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    characterData: true,
  });
})();
