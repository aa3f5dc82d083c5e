// What every modal layer does while it is open: it takes the focus, keeps
// Tab and Shift+Tab cycling inside, stops the page behind from scrolling,
// closes on Escape when allowed, and gives the focus back once it is gone.
import type { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { tabbable } from "tabbable";
import { handFocusBack } from "./tooltip";

export type ModalOptions = {
  // Escape was pressed (not taken by anything inside first).
  onEscape: () => void;
  // The element to focus first; the panel itself when none.
  initialFocus?: RefObject<HTMLElement>;
  // Where the focus goes when the element that held it before is gone.
  returnFocus?: HTMLElement | null;
};

const focusLost = () => {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
};

// The page body is no element to return to (the one that opened the layer
// may already be gone, a menu item say).
const usable = (el: unknown): el is HTMLElement => el instanceof HTMLElement && el !== document.body && el.isConnected;

export function useModal(open: boolean, panel: RefObject<HTMLElement>, options: ModalOptions) {
  const latest = useRef(options);
  latest.current = options;

  useLayoutEffect(() => {
    if (!open) return;
    const remembered = document.activeElement;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const frame = requestAnimationFrame(() => {
      const box = panel.current;
      if (!box || box.contains(document.activeElement)) return;
      const first = latest.current.initialFocus?.current;
      (first && box.contains(first) ? first : box).focus();
    });
    return () => {
      cancelAnimationFrame(frame);
      document.body.style.overflow = overflow;
      const fallback = latest.current.returnFocus;
      // The layer is gone once this frame is drawn.
      requestAnimationFrame(() => {
        if (!focusLost()) return;
        const target = usable(remembered) ? remembered : usable(fallback) ? fallback : null;
        if (target) handFocusBack(target);
      });
    };
  }, [open]);

  // At once, not after the next frame: a key pressed as soon as the layer
  // shows is already its own.
  useLayoutEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (e.defaultPrevented) return;
        e.preventDefault();
        latest.current.onEscape();
      } else if (e.key === "Tab" && panel.current) {
        e.preventDefault();
        const stops = tabbable(panel.current);
        if (!stops.length) return;
        const at = stops.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
        stops[next].focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);
}
