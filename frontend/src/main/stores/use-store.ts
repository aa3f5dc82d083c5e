// Reads a shared store from a component and draws it again when the
// selected part changes.
import { useEffect, useState } from "preact/hooks";
import type { StoreApi } from "zustand/vanilla";

export function useStore<S, T>(store: StoreApi<S>, select: (state: S) => T): T {
  const [, redraw] = useState(0);
  const value = select(store.getState());
  useEffect(() => {
    // The value this drawing used: a change made before the subscription
    // starts must still draw again.
    let seen = value;
    const check = () => {
      const next = select(store.getState());
      if (!Object.is(next, seen)) {
        seen = next;
        redraw((n) => n + 1);
      }
    };
    check();
    return store.subscribe(check);
  }, [store, select, value]);
  return value;
}
