// Added to the pages by bench/shell/hidden_start_bench.sh (with the desktop
// test hooks): in the main window, logs on the console the wall-clock time
// at which the page becomes visible and that of the first animation frame in
// which Home's figures are on screen.
//   page-watch main visible EPOCH_MS
//   page-watch main home painted EPOCH_MS
(() => {
  if (window.__PARLAVO_WINDOW_LABEL__ !== "main") return;
  const say = (text) => console.log(`page-watch main ${text}`);
  const now = () => performance.timeOrigin + performance.now();
  let painted = false;
  const check = () => {
    if (painted || document.visibilityState !== "visible" || !document.querySelector(".kennzahl-wert")) return;
    painted = true;
    requestAnimationFrame(() => say(`home painted ${now().toFixed(1)}`));
  };
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") say(`visible ${now().toFixed(1)}`);
    check();
  });
  new MutationObserver(check).observe(document, { subtree: true, childList: true });
})();
