// What starts a dictation, for the Home heading, the History's empty card
// and the guide: "Hold [keys] and speak." with the settings' shortcut; on
// desktops whose own bindings start Parlavo, what is true there: the key
// sway's configuration binds (held, or tapped), the lines to add when it
// binds none, or GNOME's custom shortcut, which is tapped.
import { Fragment } from "preact";
import { useLayoutEffect } from "preact/hooks";
import type { ShortcutStatus } from "../../../bindings";
import { Taste } from "../../../components";
import { formatKeyLabels, t } from "../../../lib/runtime";
import { refreshShortcutStatus, shortcutStatusStore, swayConfigLines, useShortcutStatus } from "../../shortcut-capture/desktop-hotkeys";
import { useSettings } from "../../stores/settings";
import { useStore } from "../../stores/use-store";
import { dictationBinding } from "./figures";
import "./home.css";

export type DictationHint =
  | { kind: "hold" | "tap"; keys: string[] }
  | { kind: "customShortcut" }
  | { kind: "swayLines"; lines: string[] }
  | { kind: "noShortcut" }
  // The desktop's facts are still being asked for.
  | { kind: "pending" };

// The README's key, for lines shown where the settings hold no shortcut.
const SWAY_FALLBACK_KEY = "ctrl+space";

export function dictationHint(combination: string | null, status: ShortcutStatus | null, settled: boolean): DictationHint {
  if (status?.mechanism === "desktop_custom_shortcut") return { kind: "customShortcut" };
  if (status?.mechanism === "compositor_bindings") {
    const bound = status.desktop_binding;
    if (bound?.keys) return { kind: bound.hold ? "hold" : "tap", keys: formatKeyLabels(bound.keys, t) };
    return { kind: "swayLines", lines: swayConfigLines(combination || SWAY_FALLBACK_KEY) };
  }
  if (!status && !settled) return { kind: "pending" };
  const keys = formatKeyLabels(combination, t);
  return keys.length ? { kind: "hold", keys } : { kind: "noShortcut" };
}

const settledOf = (s: { settled?: boolean }) => s.settled === true;

// The hint for `combination` (the settings' dictation shortcut by default).
// On sway it is asked again when the window gains the focus: the user edits
// sway's configuration in another window. The focus is listened for from
// the same render that shows sway's wording, so a focus that comes right
// after it is not missed (an effect would listen only after the paint).
export function useDictationHint(combination?: string | null): DictationHint {
  const { settings } = useSettings();
  const status = useShortcutStatus();
  const settled = useStore(shortcutStatusStore, settledOf);
  const swayBindings = status?.mechanism === "compositor_bindings";
  useLayoutEffect(() => {
    if (!swayBindings) return;
    const again = () => void refreshShortcutStatus();
    window.addEventListener("focus", again);
    return () => window.removeEventListener("focus", again);
  }, [swayBindings]);
  return dictationHint(combination === undefined ? dictationBinding(settings) : combination, status, settled);
}

// The sentence, with the keys as key caps. `prefix` and `suffix` frame a
// held key; the other wordings bring their own texts.
export function HoldLine({ hint, prefix, suffix, size, noShortcut }: {
  hint: DictationHint; prefix: string; suffix: string; size: "gross" | "normal"; noShortcut?: string;
}) {
  switch (hint.kind) {
    case "hold":
    case "tap":
      // Running text with the key caps in it: a long sentence wraps between
      // its words, and reads (and copies) with its spaces.
      return (
        <span class="halte-zeile" data-hint={hint.kind}>
          {hint.kind === "hold" ? prefix : t("home.tapPrefix")}{" "}
          {hint.keys.map((key, i) => <Fragment key={i}>{i > 0 && " "}<Taste text={key} size={size} /></Fragment>)}
          {" "}{hint.kind === "hold" ? suffix : t("home.tapSuffix")}
        </span>
      );
    case "customShortcut":
      return <span class="halte-ohne" data-hint={hint.kind}>{t("home.customShortcut")}</span>;
    case "swayLines":
      return <span class="halte-ohne" data-hint={hint.kind}>{t("home.swayNoKey")}</span>;
    case "noShortcut":
      return noShortcut ? <span class="halte-ohne">{noShortcut}</span> : null;
    case "pending":
      return null;
  }
}

// The lines for sway's configuration, under the sentence that asks for them.
export function SwayLines({ hint }: { hint: DictationHint }) {
  if (hint.kind !== "swayLines") return null;
  return <pre class="halte-zeilen" data-testid="sway-lines">{hint.lines.join("\n")}</pre>;
}

// The two grey rows under an empty card.
export function PlaceholderRows() {
  return (
    <div class="platzhalter" aria-hidden="true">
      {[420, 360].map((width) => (
        <div class="platzhalter-zeile" key={width}>
          <div class="platzhalter-balken" style={{ width: `${width}px` }} />
          <div class="platzhalter-balken kurz" style={{ width: `${width * 0.6}px` }} />
        </div>
      ))}
    </div>
  );
}
