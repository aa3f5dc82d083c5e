// A radio group of style cards side by side: each card names a choice,
// describes how it rewrites, and shows a worked example.
import type { ComponentChildren } from "preact";
import { useId, useRef } from "preact/hooks";

export type StyleCard = { id: string; name: string; mechanic: string; example: ComponentChildren };

// The card the key moves to: the arrows wrap around, Home and End go to
// the ends.
export function wrappedIndex(key: string, at: number, count: number): number | null {
  if (key === "ArrowRight" || key === "ArrowDown") return (at + 1) % count;
  if (key === "ArrowLeft" || key === "ArrowUp") return (at - 1 + count) % count;
  if (key === "Home") return 0;
  if (key === "End") return count - 1;
  return null;
}

export function StyleCardGroup({ cards, chosen, onChoose, disabled, labelledBy, label }: {
  cards: StyleCard[]; chosen: string | null | undefined; onChoose: (id: string) => void; disabled?: boolean; labelledBy?: string; label?: string;
}) {
  const row = useRef<HTMLDivElement>(null);
  const base = useId();
  const current = Math.max(0, cards.findIndex((c) => c.id === chosen));
  const onKeyDown = (e: KeyboardEvent) => {
    const buttons = [...(row.current?.querySelectorAll<HTMLButtonElement>("[role=radio]") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = wrappedIndex(e.key, at < 0 ? current : at, cards.length);
    if (next === null) return;
    e.preventDefault();
    buttons[next]?.focus();
    if (!disabled) onChoose(cards[next].id);
  };
  return (
    <div ref={row} role="radiogroup" aria-labelledby={labelledBy} aria-label={label} aria-disabled={disabled || undefined}
      class={disabled ? "sk-gruppe sk-aus" : "sk-gruppe"} onKeyDown={onKeyDown}>
      {cards.map((card, i) => (
        <button key={card.id} type="button" role="radio" aria-checked={card.id === chosen} tabIndex={i === current ? 0 : -1}
          aria-labelledby={`${base}-${card.id}-name`} aria-describedby={`${base}-${card.id}-mech ${base}-${card.id}-ex`}
          class={card.id === chosen ? "sk-karte sk-gewaehlt" : "sk-karte"} onClick={() => { if (!disabled) onChoose(card.id); }}>
          <span class="sk-name" id={`${base}-${card.id}-name`}>{card.name}</span>
          <span class="sk-mechanik" id={`${base}-${card.id}-mech`}>{card.mechanic}</span>
          <span class="sk-beispiel" id={`${base}-${card.id}-ex`}>{card.example}</span>
        </button>
      ))}
    </div>
  );
}
