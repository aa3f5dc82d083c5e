// The plain dialog frame: a dimmed window, a panel with a header strip
// above a rule, a scrolling body whose edges fade, and an optional footer
// strip below a rule. It holds the focus like every modal layer.
import type { ComponentChildren, RefObject } from "preact";
import { createPortal } from "preact/compat";
import { useId, useRef } from "preact/hooks";
import { t } from "../lib/language";
import { Symbolknopf } from "./basics";
import { useModal } from "./modal";

export type SchlichterDialogProps = {
  title: ComponentChildren; description?: ComponentChildren; children?: ComponentChildren; footer?: ComponentChildren;
  onClose?: () => void; closeLabel?: string; initialFocus?: RefObject<HTMLElement>;
  // Not dismissible: no close button, and Escape and the backdrop do nothing.
  dismissible?: boolean; closeButton?: boolean; closeOnBackdrop?: boolean;
};

export function SchlichterDialog(props: SchlichterDialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  const dismissible = props.dismissible !== false && props.onClose !== undefined;
  const close = () => {
    if (dismissible) props.onClose?.();
  };
  useModal(true, panel, { onEscape: close, initialFocus: props.initialFocus });
  return createPortal(
    <div class="schlicht-grund" onMouseDown={(e) => { if (e.target === e.currentTarget && props.closeOnBackdrop !== false) close(); }}>
      <div ref={panel} class="schlicht" role="dialog" aria-modal="true" tabIndex={-1}
        aria-labelledby={titleId} aria-describedby={props.description ? descriptionId : undefined}>
        <div class="schlicht-kopf">
          <div class="schlicht-kopftext">
            <h2 class="schlicht-titel" id={titleId}>{props.title}</h2>
            {props.description && <p class="schlicht-beschreibung" id={descriptionId}>{props.description}</p>}
          </div>
          {dismissible && props.closeButton !== false && (
            <Symbolknopf label={props.closeLabel ?? t("ui.close")} icon="cross" size={28} rahmen={false} onClick={close} />
          )}
        </div>
        <div class="schlicht-inhalt">{props.children}</div>
        {props.footer && <div class="schlicht-fuss">{props.footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
