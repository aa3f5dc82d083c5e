// The key-capture dialog, the shortcut chip and the shortcut row, shared by
// the settings pages and the first-run guide.
import { useEffect, useMemo, useState } from "preact/hooks";
import { Dialog, Knopf, Taste, Zeile } from "../../components";
import { formatKeyLabels, t } from "../../lib/runtime";
import { useSettings } from "../stores/settings";
import { ShortcutCapture, type CaptureState } from "./capture";
import { BindingStateNote } from "./desktop-hotkeys";
import "./capture.css";

export function ShortcutChip({ combination, size }: { combination: string; size?: "dialog" | "normal" | "gross" | "klein" }) {
  const labels = formatKeyLabels(combination, t);
  return (
    <span class={size === "dialog" ? "kuerzel kuerzel-dialog" : "kuerzel"}>
      {labels.map((label, i) => <Taste key={`${i}-${label}`} text={label} size={size ?? "normal"} />)}
    </span>
  );
}

// One capture for the life of its owner; stopped when the owner goes.
export function useShortcutCapture(bindingId: string): [ShortcutCapture, CaptureState] {
  const capture = useMemo(() => new ShortcutCapture(bindingId), [bindingId]);
  const [state, setState] = useState(capture.snapshot);
  useEffect(() => {
    const off = capture.subscribe(setState);
    return () => {
      off();
      capture.dispose();
    };
  }, [capture]);
  return [capture, state];
}

export type KeyCaptureDialogProps = { bindingId: string; title: string; current: string; onClose: () => void };

export function KeyCaptureDialog({ bindingId, title, current, onClose }: KeyCaptureDialogProps) {
  const [capture, state] = useShortcutCapture(bindingId);
  useEffect(() => {
    void capture.start();
  }, [capture]);
  const cancel = () => {
    capture.cancel();
    onClose();
  };
  const apply = () => {
    void capture.apply();
    onClose();
  };
  const shown = state.keys.length ? state.keys.join("+") : state.pending ?? current;
  const before = formatKeyLabels(current, t);
  return (
    <Dialog open onClose={cancel} title={title} subtitle={t("tabDiktat.keyDialog.subtitle")}
      footerLeft={<span class="kuerzel-vorher">{before.length ? t("tabDiktat.keyDialog.before", { keys: before.join(" + ") }) : t("tabDiktat.keyDialog.beforeNone")}</span>}
      footerRight={
        <>
          <Knopf size={40} onClick={cancel}>{t("tabDiktat.keyDialog.cancel")}</Knopf>
          <Knopf size={40} variant="voll" onClick={apply}>{t("tabDiktat.keyDialog.apply")}</Knopf>
        </>
      }>
      <div class="kuerzel-flaeche" aria-live="polite" data-testid="shortcut-keys">
        <ShortcutChip combination={shown} size="dialog" />
      </div>
    </Dialog>
  );
}

export type ShortcutRowProps = { bindingId: string; title: string; hint?: string; highlight?: string; first?: boolean };

export function ShortcutRow({ bindingId, title, hint, highlight, first }: ShortcutRowProps) {
  const settings = useSettings();
  const [open, setOpen] = useState(false);
  const binding = settings.settings?.bindings?.[bindingId];
  if (!binding) return null;
  return (
    <>
      <Zeile title={title} hint={hint} highlight={highlight} first={first} extra={<BindingStateNote bindingId={bindingId} />}
        control={
          <button type="button" class="kuerzel-knopf" aria-label={t("tabDiktat.changeShortcut", { title })} onClick={() => setOpen(true)}>
            <ShortcutChip combination={binding.current_binding} />
          </button>
        } />
      {open && <KeyCaptureDialog bindingId={bindingId} title={title} current={binding.current_binding} onClose={() => setOpen(false)} />}
    </>
  );
}
