// The action menu: a list of commands next to the control that opened it.
import { createPortal } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { placeMenu, type Alignment, type Placement } from "./placement";

export type Aktion = { label: string; onClick: () => void; disabled?: boolean; danger?: boolean; separatorBefore?: boolean };

export function Aktionsmenue({ items, anchor, onClose, label, width = 250, align = "end" }: {
  items: Aktion[]; anchor: HTMLElement; onClose: () => void; label: string; width?: number; align?: Alignment;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<Placement | null>(null);
  const latest = useRef(onClose);
  latest.current = onClose;
  const entries = () => Array.from(menu.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? []);
  const closeToAnchor = () => { latest.current(); anchor.focus(); };

  useLayoutEffect(() => {
    if (!menu.current) return;
    const size = menu.current.getBoundingClientRect();
    setPlace(placeMenu(anchor.getBoundingClientRect(), { width: size.width, height: size.height }, { width: window.innerWidth, height: window.innerHeight }, align, document.documentElement.dir === "rtl"));
  }, [anchor, align]);

  useEffect(() => {
    if (place) entries()[0]?.focus();
  }, [place !== null]);

  useEffect(() => {
    const inside = (t: EventTarget | null) => t instanceof Node && (menu.current?.contains(t) || anchor.contains(t));
    const onPress = (e: MouseEvent) => { if (!inside(e.target)) latest.current(); };
    const onScroll = (e: Event) => { if (!(e.target instanceof Node && menu.current?.contains(e.target))) latest.current(); };
    const onResize = () => latest.current();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        closeToAnchor();
        return;
      }
      const list = entries();
      if (!list.length) return;
      const at = list.indexOf(document.activeElement as HTMLButtonElement);
      const go = (i: number) => { e.preventDefault(); list[i].focus(); };
      if (e.key === "Tab" && at >= 0) { e.preventDefault(); closeToAnchor(); }
      else if (e.key === "ArrowDown") go(at < 0 ? 0 : (at + 1) % list.length);
      else if (e.key === "ArrowUp") go(at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length);
      else if (at >= 0 && e.key === "Home") go(0);
      else if (at >= 0 && e.key === "End") go(list.length - 1);
    };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("scroll", onScroll, true);
    window.addEventListener("resize", onResize);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", onResize);
      window.removeEventListener("keydown", onKey, true);
    };
  }, [anchor]);

  return createPortal(
    <div ref={menu} role="menu" aria-label={label} class="aktionsmenue"
      style={{ width: `${width / 16}rem`, ...(place ? { top: `${place.top}px`, left: `${place.left}px` } : { visibility: "hidden", top: "0px", left: "0px" }) }}>
      {items.map((item, i) => (
        <button key={i} type="button" role="menuitem" disabled={item.disabled}
          class={`aktion${item.danger ? " gefahr" : ""}${item.separatorBefore ? " mit-trenner" : ""}`}
          onClick={() => { latest.current(); item.onClick(); }}>
          {item.label}
        </button>
      ))}
    </div>,
    document.body,
  );
}
