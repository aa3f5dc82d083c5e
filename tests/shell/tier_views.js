// Added after page_watch.js by the tier views test: in the main window, walks
// to where the recognition tiers are shown and says so, for the test to take
// a picture of the real window there. On the first-run guide: past the
// microphone step, "On this device", the tier step. Past the guide: Settings,
// Privacy, the tier row (with where its button is, in the window's pixels,
// for the test to click it as a user would), then its dialog. The guide's
// step and the dialog are announced once they show both tiers, with what
// each tier's entry reads.
//   page-watch main tiers guide|dialog ENTRIES
//   page-watch main tiers row X Y TEXT
//   page-watch main guide step HEADING BUTTONS   each step the guide shows
(() => {
  if (window.__PARLAVO_WINDOW_LABEL__ !== "main") return;
  const say = (text) => console.log(`page-watch main ${text}`);
  const text = (node) => node.textContent.replace(/\s+/g, " ").trim();
  const find = (selector, wanted) => [...document.querySelectorAll(selector)].find((n) => wanted.test(text(n)));
  const tiers = (root) => [...root.querySelectorAll("[data-tier]")].map((n) => `${n.dataset.tier}: ${text(n)}`);
  const clicked = new WeakSet();
  const clickOnce = (node) => {
    if (!node || clicked.has(node)) return;
    clicked.add(node);
    node.click();
  };

  let shown = "";
  const announce = (view, root) => {
    const entries = tiers(root);
    if (entries.length < 2 || shown.includes(view)) return false;
    shown += ` ${view}`;
    say(`tiers ${view} ${JSON.stringify(entries)}`);
    return true;
  };

  let lastHeading = null;
  const guide = () => {
    const title = document.querySelector("h1.einrichtung-titel");
    const heading = title ? text(title) : "";
    if (heading !== lastHeading) {
      lastHeading = heading;
      say(`guide step ${JSON.stringify(heading)} ${JSON.stringify([...document.querySelectorAll("button")].map(text))}`);
    }
    if (document.querySelector("[data-tier]")) {
      announce("guide", document);
    } else if (/Where should your dictation be recognised/.test(heading)) {
      const device = find('[role="radio"]', /On this device/);
      clickOnce(device);
      if (device && device.getAttribute("aria-checked") === "true") clickOnce(find("button", /^Continue$/));
    } else if (find("button", /^(Continue|Continue anyway)$/) || find("button", /^Start test$/)) {
      // The microphone step, whatever the test microphone gives.
      clickOnce(find("button", /^(Continue|Continue anyway)$/) || find("button", /^Start test$/));
    }
  };

  const settings = () => {
    clickOnce(find("nav.leiste button", /^Settings$/));
    clickOnce(find("button", /^Privacy$/));
    const dialog = document.querySelector('[role="dialog"]');
    if (dialog) {
      announce("dialog", dialog);
      return;
    }
    const row = find(".zeile", /^Recognition tier/);
    const button = row && [...row.querySelectorAll("button")].find((b) => /^(Choose|Change)$/.test(text(b)));
    if (!button || shown.includes("row")) return;
    row.scrollIntoView({ block: "center" });
    shown += " row";
    const box = button.getBoundingClientRect();
    const scale = window.devicePixelRatio || 1;
    const x = Math.round((box.left + box.width / 2) * scale);
    const y = Math.round((box.top + box.height / 2) * scale);
    say(`tiers row ${x} ${y} ${JSON.stringify(text(row))}`);
  };

  setInterval(() => (document.querySelector("nav.leiste") ? settings() : guide()), 200);
})();
