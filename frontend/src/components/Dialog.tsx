// The modal dialog: a layer over the window that keeps Tab inside, closes
// on Escape, its close button or a press on the backdrop, and gives the
// focus back when it is gone.
import type { ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useEffect, useId, useLayoutEffect, useRef } from "preact/hooks";
import { tabbable } from "tabbable";
import { t } from "../lib/language";
import { Symbolknopf } from "./basics";

export type DialogProps = {
  open: boolean; onClose: () => void; title: ComponentChildren; subtitle?: ComponentChildren; children?: ComponentChildren;
  closeLabel?: string; footerLeft?: ComponentChildren; footerRight?: ComponentChildren; width?: number; returnFocus?: HTMLElement | null;
  // A dialog that is not dismissible has no close button and ignores Escape
  // and the backdrop.
  dismissible?: boolean;
};

const focusLost = () => {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
};

export function Dialog(props: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const remembered = useRef<Element | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const titleId = useId();
  const subtitleId = useId();

  useLayoutEffect(() => {
    if (!props.open) return;
    remembered.current = document.activeElement;
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const frame = requestAnimationFrame(() => {
      if (box.current && !box.current.contains(document.activeElement)) box.current.focus();
    });
    return () => {
      cancelAnimationFrame(frame);
      document.body.style.overflow = overflow;
      const back = remembered.current;
      const fallback = latest.current.returnFocus;
      // The dialog is gone once this frame is drawn.
      requestAnimationFrame(() => {
        if (!focusLost()) return;
        // The page body is no element to return to (the one that opened the
        // dialog may already be gone, a menu item say).
        const usable = (el: unknown): el is HTMLElement => el instanceof HTMLElement && el !== document.body && el.isConnected;
        const target = usable(back) ? back : usable(fallback) ? fallback : null;
        target?.focus();
      });
    };
  }, [props.open]);

  useEffect(() => {
    if (!props.open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (e.defaultPrevented) return;
        e.preventDefault();
        if (latest.current.dismissible !== false) latest.current.onClose();
      } else if (e.key === "Tab" && box.current) {
        e.preventDefault();
        const stops = tabbable(box.current);
        if (!stops.length) return;
        const at = stops.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
        stops[next].focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [props.open]);

  if (!props.open) return null;
  const width = props.width ?? 520;
  return createPortal(
    <div class="dialog-grund" onMouseDown={(e) => { if (e.target === e.currentTarget && props.dismissible !== false) props.onClose(); }}>
      <div ref={box} class="dialog" role="dialog" aria-modal="true" tabIndex={-1}
        aria-labelledby={titleId} aria-describedby={props.subtitle ? subtitleId : undefined}
        style={{ width: `${width / 16}rem` }}>
        <div class="dialog-kopf">
          <div>
            <h2 class="dialog-titel" id={titleId}>{props.title}</h2>
            {props.subtitle && <p class="dialog-unterzeile" id={subtitleId}>{props.subtitle}</p>}
          </div>
          {props.dismissible !== false && <Symbolknopf label={props.closeLabel ?? t("ui.close")} icon="cross" size={28} rahmen={false} onClick={props.onClose} />}
        </div>
        <div class="dialog-inhalt">{props.children}</div>
        {(props.footerLeft || props.footerRight) && (
          <div class="dialog-fuss">
            <div class="knopfgruppe">{props.footerLeft}</div>
            <div class="knopfgruppe">{props.footerRight}</div>
          </div>
        )}
      </div>
    </div>,
    document.body,
  );
}
