// A reading repeated while the window is on screen. The reading is taken at
// once and then every `periodMs`; a hidden window (closed to the tray) shows
// none of it, so the timer stops there and the program stays asleep, and the
// reading is taken afresh the moment the window shows again.
export function pollWhileVisible(read: () => void, periodMs: number, doc: Document = document): () => void {
  let timer: ReturnType<typeof setInterval> | undefined;
  const stop = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };
  const start = () => {
    read();
    if (timer === undefined) timer = setInterval(read, periodMs);
  };
  const visibilityChanged = () => (doc.hidden ? stop() : start());
  doc.addEventListener("visibilitychange", visibilityChanged);
  if (doc.hidden) read();
  else start();
  return () => {
    doc.removeEventListener("visibilitychange", visibilityChanged);
    stop();
  };
}
