// "Hold [keys] and speak.": the dictation shortcut as key caps, or the
// no-shortcut text when dictation has none.
import { Taste } from "../../../components";
import { formatKeyLabels, t } from "../../../lib/runtime";
import { useSettings } from "../../stores/settings";
import { dictationBinding } from "./figures";

export function useDictationKeys(): string[] {
  const { settings } = useSettings();
  return formatKeyLabels(dictationBinding(settings), t);
}

export function HoldLine({ prefix, suffix, size, noShortcut }: { prefix: string; suffix: string; size: "gross" | "normal"; noShortcut?: string }) {
  const keys = useDictationKeys();
  if (keys.length === 0) return noShortcut ? <span class="halte-ohne">{noShortcut}</span> : null;
  return (
    <span class="halte-zeile">
      {prefix}
      {keys.map((key, i) => <Taste key={i} text={key} size={size} />)}
      {suffix}
    </span>
  );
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
