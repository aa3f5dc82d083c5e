// Added after page_watch.js by the desktop tests: in the main window, opens
// History once the application frame is up and tells where the newest
// recording's Play button is, in the window's pixels, for the test to click
// it as a user would (a scripted click is no user gesture, and playback needs
// one); then logs how the playback ends.
//   page-watch main play-at X Y
//   page-watch main media ended|error TEXT
(() => {
  if (window.__PARLAVO_WINDOW_LABEL__ !== "main") return;
  const say = (text) => console.log(`page-watch main ${text}`);

  // The player is never in the document: its events are taken where it starts.
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function (...args) {
    if (!this.__watched) {
      this.__watched = true;
      this.addEventListener("ended", () => say("media ended"));
      this.addEventListener("error", () => say(`media error ${this.error ? this.error.message : ""}`));
    }
    return play.apply(this, args);
  };

  const navButton = (name) =>
    [...document.querySelectorAll("nav.leiste button")].find((b) => b.textContent.trim() === name);
  let step = "open";
  const next = () => {
    if (step === "open" && navButton("History")) {
      step = "play";
      navButton("History").click();
    }
    const button = step === "play" && document.querySelector('button[aria-label="Play recording"]');
    if (button) {
      step = "done";
      observer.disconnect();
      const box = button.getBoundingClientRect();
      const scale = window.devicePixelRatio || 1;
      say(`play-at ${Math.round((box.left + box.width / 2) * scale)} ${Math.round((box.top + box.height / 2) * scale)}`);
    }
  };
  const observer = new MutationObserver(next);
  observer.observe(document, { subtree: true, childList: true });
})();
