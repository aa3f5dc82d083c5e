// The tooltip of an icon button or a select: drawn over the page beside its
// element while the pointer rests on it or the keyboard focus is on it,
// hidden by a press (a menu or list opening must not lie under it), and
// gone with its element.
import type { JSX } from "preact";
import { createPortal } from "preact/compat";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

const GAP = 6;
const MARGIN = 4;

function FloatingTip({ anchor, text, onGone }: { anchor: HTMLElement; text: string; onGone: () => void }) {
  const tip = useRef<HTMLSpanElement>(null);
  const [at, setAt] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const own = tip.current!.getBoundingClientRect();
    const box = anchor.getBoundingClientRect();
    const above = box.top - GAP - own.height;
    const top = above >= MARGIN ? above : box.bottom + GAP;
    const centred = box.left + box.width / 2 - own.width / 2;
    setAt({ top, left: Math.max(MARGIN, Math.min(centred, innerWidth - own.width - MARGIN)) });
    // It does not follow a scrolling page: it goes.
    addEventListener("scroll", onGone, true);
    return () => removeEventListener("scroll", onGone, true);
  }, [anchor, text]);
  return createPortal(
    <span ref={tip} role="tooltip" class="schwebetipp" style={at ? { left: `${at.left}px`, top: `${at.top}px` } : { visibility: "hidden" }}>{text}</span>,
    document.body,
  );
}

const focusVisible = (el: HTMLElement) => {
  try {
    return el.matches(":focus-visible");
  } catch {
    return false;
  }
};

// The focus a closing layer hands back is no move of the user's: the
// element takes it without its tooltip (a select's, its value in a box
// beside it, would look like its list open again), and the key that closed
// the layer, still held, does not press the element by its repeats.
let handingBack = false;
export function handFocusBack(el: HTMLElement) {
  const repeats = (e: KeyboardEvent) => {
    if (!e.repeat) return;
    e.preventDefault();
    e.stopPropagation();
  };
  const released = () => {
    el.removeEventListener("keydown", repeats, true);
    el.removeEventListener("keyup", released, true);
    el.removeEventListener("blur", released);
  };
  el.addEventListener("keydown", repeats, true);
  el.addEventListener("keyup", released, true);
  el.addEventListener("blur", released);
  handingBack = true;
  try {
    el.focus();
  } finally {
    handingBack = false;
  }
}

type Handlers = Pick<JSX.HTMLAttributes<HTMLElement>, "onPointerEnter" | "onPointerLeave" | "onPointerDown" | "onFocus" | "onBlur" | "onKeyDown">;

// `handlers` go on the element; `tip` is drawn beside it. `hidden` keeps the
// tooltip away (while the element's own list is open, say).
export function useTooltip(text: string | undefined, hidden = false): { handlers: Handlers; tip: JSX.Element | null } {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  // A press hides the tooltip until the pointer leaves and comes back.
  const pressed = useRef(false);
  const hide = () => setAnchor(null);
  const handlers: Handlers = {
    onPointerEnter: (e) => {
      if (!pressed.current) setAnchor(e.currentTarget as HTMLElement);
    },
    onPointerLeave: () => {
      pressed.current = false;
      hide();
    },
    onPointerDown: () => {
      pressed.current = true;
      hide();
    },
    onFocus: (e) => {
      const el = e.currentTarget as HTMLElement;
      if (!handingBack && focusVisible(el)) setAnchor(el);
    },
    onBlur: hide,
    onKeyDown: (e) => {
      if (e.key === "Escape" || e.key === "Enter" || e.key === " ") hide();
    },
  };
  const tip = text && anchor && !hidden ? <FloatingTip anchor={anchor} text={text} onGone={hide} /> : null;
  return { handlers, tip };
}

// Calls the element's own handler, then the tooltip's.
export function withTooltip<T extends Handlers>(own: T, tooltip: Handlers): T {
  const merged: Record<string, unknown> = { ...own };
  for (const [name, handler] of Object.entries(tooltip) as [keyof Handlers, (e: Event) => void][]) {
    const mine = own[name] as ((e: Event) => void) | undefined;
    merged[name] = mine ? (e: Event) => { mine(e); handler(e); } : handler;
  }
  return merged as T;
}
