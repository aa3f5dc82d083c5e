// Segmented control and tabs: one of a row, chosen by click or by the arrow
// keys; only the chosen one sits in the tab order.
import { useRef } from "preact/hooks";
import { formatNumber } from "./basics";

// The index the key moves to within `count` entries, stopping at the ends.
export function steppedIndex(key: string, at: number, count: number, vertical = true): number | null {
  const steps: Record<string, number> = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: count - 1 };
  if (vertical) Object.assign(steps, { ArrowDown: at + 1, ArrowUp: at - 1 });
  const next = steps[key];
  return next === undefined ? null : Math.max(0, Math.min(count - 1, next));
}

function useRoving(count: number, current: number, pick: (index: number) => void, vertical: boolean) {
  const row = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: KeyboardEvent) => {
    const next = steppedIndex(e.key, current, count, vertical);
    if (next === null) return;
    e.preventDefault();
    pick(next);
    (row.current?.children[next] as HTMLElement | undefined)?.focus();
  };
  return { row, onKeyDown };
}

export function Segmentwahl<V extends string>({ options, value, onChange, label }: { options: { value: V; label: string }[]; value: V; onChange: (value: V) => void; label: string }) {
  const current = Math.max(0, options.findIndex((o) => o.value === value));
  const { row, onKeyDown } = useRoving(options.length, current, (i) => onChange(options[i].value), true);
  return (
    <div ref={row} role="radiogroup" aria-label={label} class="segmentwahl" onKeyDown={onKeyDown}>
      {options.map((o, i) => (
        <button key={o.value} type="button" role="radio" aria-checked={o.value === value} tabIndex={i === current ? 0 : -1}
          class={o.value === value ? "segment gewaehlt" : "segment"} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Reiter({ items, active, onChange, label, sticky, idPrefix = "reiter" }: {
  items: { id: string; label: string; count?: number }[]; active: string; onChange: (id: string) => void; label: string; sticky?: boolean; idPrefix?: string;
}) {
  const current = Math.max(0, items.findIndex((i) => i.id === active));
  const { row, onKeyDown } = useRoving(items.length, current, (i) => onChange(items[i].id), false);
  return (
    <div ref={row} role="tablist" aria-label={label} class={sticky ? "reiter reiter-haftend" : "reiter"} onKeyDown={onKeyDown}>
      {items.map((item, i) => (
        <button key={item.id} id={`${idPrefix}-${item.id}`} type="button" role="tab" aria-selected={item.id === active}
          tabIndex={i === current ? 0 : -1} class={item.id === active ? "reiter-tab aktiv" : "reiter-tab"} onClick={() => onChange(item.id)}>
          {item.label}
          {typeof item.count === "number" && <span class="reiter-zahl">{formatNumber(item.count)}</span>}
        </button>
      ))}
    </div>
  );
}
