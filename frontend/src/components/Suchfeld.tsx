// The search field: Escape first empties it, and only an empty field hands
// the key on (to the dialog around it, say).
import type { Ref } from "preact";
import { useRef } from "preact/hooks";
import { t } from "../lib/language";
import { Icon } from "./icons";
import { rem } from "./basics";
import { useTooltip } from "./tooltip";

export type SuchfeldProps = {
  value: string; onChange: (value: string) => void; placeholder?: string; right?: string; width?: number;
  onEscape?: () => void; inputRef?: Ref<HTMLInputElement>; autoFocus?: boolean;
};

export function Suchfeld({ value, onChange, placeholder, right, width, onEscape, inputRef, autoFocus }: SuchfeldProps) {
  const own = useRef<HTMLInputElement>(null);
  const input = () => own.current;
  const setRef = (el: HTMLInputElement | null) => {
    own.current = el;
    if (typeof inputRef === "function") inputRef(el);
    else if (inputRef) inputRef.current = el;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    if (value) {
      e.preventDefault();
      e.stopPropagation();
      onChange("");
    } else if (onEscape) {
      e.preventDefault();
      e.stopPropagation();
      onEscape();
    }
  };
  return (
    <div class="suchfeld" style={width ? { width: rem(width) } : undefined} onMouseDown={(e) => { if (e.target !== input()) { e.preventDefault(); input()?.focus(); } }}>
      <Icon name="search" size={16} class="suchfeld-lupe" />
      <input
        ref={setRef}
        type="text"
        spellcheck={false}
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        autoFocus={autoFocus}
        onInput={(e) => onChange((e.currentTarget as HTMLInputElement).value)}
        onKeyDown={onKeyDown}
      />
      {right && <span class="suchfeld-rechts">{right}</span>}
      {value && <ClearButton onClear={() => { onChange(""); input()?.focus(); }} />}
    </div>
  );
}

// Gone once the field is empty, and its tooltip with it.
function ClearButton({ onClear }: { onClear: () => void }) {
  const label = t("grundlage.clearSearch");
  const { handlers, tip } = useTooltip(label);
  return (
    <>
      <button {...handlers} type="button" class="suchfeld-leeren" aria-label={label} onClick={onClear}>
        <Icon name="cross" size={14} />
      </button>
      {tip}
    </>
  );
}
