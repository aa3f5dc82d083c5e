// The modal dialog: a layer over the window that keeps Tab inside, closes
// on Escape, its close button or a press on the backdrop, and gives the
// focus back when it is gone.
import type { ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useId, useRef } from "preact/hooks";
import { t } from "../lib/language";
import { Symbolknopf } from "./basics";
import { useModal } from "./modal";

export type DialogProps = {
  open: boolean; onClose: () => void; title: ComponentChildren; subtitle?: ComponentChildren; children?: ComponentChildren;
  closeLabel?: string; footerLeft?: ComponentChildren; footerRight?: ComponentChildren; width?: number; returnFocus?: HTMLElement | null;
  // A dialog that is not dismissible has no close button and ignores Escape
  // and the backdrop.
  dismissible?: boolean;
};

export function Dialog(props: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const subtitleId = useId();
  useModal(props.open, box, {
    onEscape: () => {
      if (props.dismissible !== false) props.onClose();
    },
    returnFocus: props.returnFocus,
  });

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
