// A slider's writes while it is dragged: the first value at once, then at
// most one write per interval with the newest value, and the held value at
// once when the drag ends, so the final value always lands. Every setter
// rewrites the whole settings record on the core's main thread.
export const SLIDER_WRITE_INTERVAL_MS = 150;

export type WriteLimit<T> = { push(value: T): void; flush(): void; cancel(): void };

export function limitWrites<T>(write: (value: T) => void, intervalMs = SLIDER_WRITE_INTERVAL_MS, now: () => number = () => performance.now()): WriteLimit<T> {
  let lastWrite = -Infinity;
  let held: { value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const fire = () => {
    stopTimer();
    if (!held) return;
    const { value } = held;
    held = null;
    write(value);
    // Counted from the end of the write, which sends the setter call.
    lastWrite = now();
  };
  return {
    push(value) {
      held = { value };
      if (timer !== null) return;
      const wait = lastWrite + intervalMs - now();
      if (wait <= 0) fire();
      else timer = setTimeout(fire, wait);
    },
    flush: fire,
    cancel() {
      stopTimer();
      held = null;
    },
  };
}
