// The select: a button and an option list in a layer over the page, with a
// search input from ten items on and full keyboard use.
import type { ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { t } from "../lib/language";
import { Auswahlknopf, rem } from "./basics";
import { Icon } from "./icons";
import { placeList, type Alignment, type Placement } from "./placement";

export type AuswahlItem<V extends string = string> = { value: V; label: string };

export type AuswahlProps<V extends string> = {
  items: AuswahlItem<V>[]; value: V; onChange: (value: V) => void; label: string; placeholder?: string; disabled?: boolean;
  menuWidth?: number; renderValue?: (value: V) => ComponentChildren; searchPlaceholder?: string; searchable?: boolean;
  heading?: ComponentChildren; align?: Alignment;
};

export function filterItems<V extends string>(items: AuswahlItem<V>[], search: string): AuswahlItem<V>[] {
  const needle = search.trim().toLowerCase();
  return needle ? items.filter((i) => i.label.toLowerCase().includes(needle)) : items;
}

export function Auswahl<V extends string>(props: AuswahlProps<V>) {
  const { items, value } = props;
  const searchable = props.searchable ?? items.length >= 10;
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<Placement | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const searchInput = useRef<HTMLInputElement>(null);
  const listId = useId();
  const shown = useMemo(() => filterItems(items, search), [items, search]);
  const width = props.menuWidth ?? 240;

  const close = (refocus = false) => {
    setOpen(false);
    setSearch("");
    setPlace(null);
    if (refocus) button.current?.focus();
  };
  const openList = () => {
    if (props.disabled) return;
    const chosen = items.findIndex((i) => i.value === value);
    setActive(chosen < 0 ? 0 : chosen);
    setOpen(true);
  };
  const choose = (item: AuswahlItem<V> | undefined) => {
    if (!item) return;
    close(true);
    if (item.value !== value) props.onChange(item.value);
  };

  // Placed against the button, again whenever the window changes size.
  useLayoutEffect(() => {
    if (!open || !button.current) return;
    const placeNow = () => {
      const rect = button.current!.getBoundingClientRect();
      // The width is in rem: its pixels follow the root font size.
      const pixels = (width * parseFloat(getComputedStyle(document.documentElement).fontSize)) / 16;
      setPlace(placeList(rect, pixels, { width: window.innerWidth, height: window.innerHeight }, props.align ?? "end", document.documentElement.dir === "rtl"));
    };
    placeNow();
    window.addEventListener("resize", placeNow);
    return () => window.removeEventListener("resize", placeNow);
  }, [open, width, props.align]);

  useEffect(() => {
    if (!open) return;
    const frame = searchable ? requestAnimationFrame(() => searchInput.current?.focus()) : 0;
    const outside = (target: EventTarget | null) =>
      !(target instanceof Node) || !(list.current?.contains(target) || button.current?.contains(target));
    const onPress = (e: MouseEvent) => { if (outside(e.target)) close(); };
    const onScroll = (e: Event) => { if (!(e.target instanceof Node && list.current?.contains(e.target))) close(); };
    document.addEventListener("mousedown", onPress, true);
    document.addEventListener("scroll", onScroll, true);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("mousedown", onPress, true);
      document.removeEventListener("scroll", onScroll, true);
    };
  }, [open, searchable]);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${active}"]`)?.scrollIntoView({ block: "nearest" });
  }, [active, open, shown]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (!open) {
      if (e.key === "ArrowDown") { e.preventDefault(); openList(); }
      return;
    }
    const last = shown.length - 1;
    const moves: Record<string, () => number> = {
      ArrowDown: () => Math.min(last, active + 1),
      ArrowUp: () => Math.max(0, active - 1),
      Home: () => 0,
      End: () => last,
    };
    if (moves[e.key]) {
      e.preventDefault();
      setActive(Math.max(0, moves[e.key]()));
    } else if (e.key === "Enter") {
      e.preventDefault();
      choose(shown[active]);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    }
  };

  const chosen = items.find((i) => i.value === value);
  const face = props.renderValue?.(value) ?? chosen?.label ?? props.placeholder ?? value;
  const placeStyle = place && {
    left: `${place.left}px`, width: rem(width), maxHeight: `${place.maxHeight}px`,
    ...(place.top !== undefined ? { top: `${place.top}px` } : { bottom: `${place.bottom}px` }),
  };

  return (
    <div class="auswahl" onKeyDown={onKeyDown}>
      <Auswahlknopf buttonRef={button} open={open} disabled={props.disabled} aria-label={props.label} aria-controls={open ? listId : undefined}
        onClick={() => (open ? close() : openList())}>
        {face}
      </Auswahlknopf>
      {open && createPortal(
        <div ref={list} class="auswahl-liste" data-placed={place ? (place.top !== undefined ? "below" : "above") : undefined}
          style={placeStyle ?? { visibility: "hidden" }} onKeyDown={onKeyDown}>
          {searchable && (
            <div class="auswahl-suche">
              <Icon name="search" size={14} />
              <input ref={searchInput} type="text" spellcheck={false} value={search}
                placeholder={props.searchPlaceholder ?? t("ui.search")} aria-label={props.searchPlaceholder ?? t("ui.search")}
                onInput={(e) => { setSearch((e.currentTarget as HTMLInputElement).value); setActive(0); }} />
            </div>
          )}
          {props.heading && <div class="auswahl-ueberschrift">{props.heading}</div>}
          <div role="listbox" id={listId} aria-label={props.label} class="auswahl-optionen">
            {shown.length === 0 && <div class="auswahl-leer">{t("ui.noResults")}</div>}
            {shown.map((item, index) => (
              <div key={item.value} role="option" data-index={index} aria-selected={item.value === value}
                class={index === active ? "auswahl-option aktiv" : "auswahl-option"}
                onMouseEnter={() => setActive(index)} onClick={() => choose(item)}>
                <span>{item.label}</span>
                {item.value === value && <Icon name="check" size={16} />}
              </div>
            ))}
          </div>
        </div>,
        document.body,
      )}
    </div>
  );
}
