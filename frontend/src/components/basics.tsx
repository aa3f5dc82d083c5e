// The small building blocks of the main window's pages: headers, cards,
// rows, buttons, switches, inputs, key caps, badges, meters and banners.
import type { ComponentChildren, JSX, Ref } from "preact";
import { t, currentLanguage } from "../lib/language";
import { Icon, type IconName } from "./icons";
import { Trefferhervorhebung } from "./highlight";
import { useTooltip, withTooltip } from "./tooltip";
import { numberFormat } from "../lib/formatters";

type Children = { children?: ComponentChildren };

export const rem = (px: number) => `${px / 16}rem`;

export function Seitenkopf({ title, subline, controls, above }: { title: ComponentChildren; subline?: ComponentChildren; controls?: ComponentChildren; above?: ComponentChildren }) {
  return (
    <header class="seitenkopf">
      {above}
      <div class="seitenkopf-zeile">
        <div>
          <h1 class="seitenkopf-titel">{title}</h1>
          {subline && <p class="seitenkopf-unterzeile">{subline}</p>}
        </div>
        {controls && <div class="knopfgruppe">{controls}</div>}
      </div>
    </header>
  );
}

export function Abschnittskopf({ title, right, id }: { title: ComponentChildren; right?: ComponentChildren; id?: string }) {
  const plain = typeof right === "string" || typeof right === "number";
  return (
    <div class="abschnittskopf" id={id}>
      <h2 class="abschnittskopf-titel">{title}</h2>
      {right !== undefined && (plain ? <span class="abschnittskopf-zahl">{right}</span> : <div class="knopfgruppe">{right}</div>)}
    </div>
  );
}

export function Karte({ children, overflowVisible }: Children & { overflowVisible?: boolean }) {
  return (
    <div class={overflowVisible ? "karte karte-offen" : "karte"} data-karte="">
      {children}
    </div>
  );
}

export function Zeile(props: {
  title: string; hint?: string; extra?: ComponentChildren; control?: ComponentChildren; first?: boolean;
  highlight?: string; below?: ComponentChildren; id?: string;
}) {
  return (
    <div class={props.first ? "zeile zeile-erste" : "zeile"} id={props.id}>
      <div class="zeile-kopf">
        <div class="zeile-links">
          <div class="zeile-titel"><Trefferhervorhebung text={props.title} query={props.highlight} /></div>
          {props.hint && <div class="zeile-hinweis"><Trefferhervorhebung text={props.hint} query={props.highlight} /></div>}
          {props.extra && <div class="zeile-extra">{props.extra}</div>}
        </div>
        {props.control && <div class="knopfgruppe">{props.control}</div>}
      </div>
      {props.below}
    </div>
  );
}

type ButtonAttributes = Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, "size">;

export function Knopf({ variant = "rand", size = 32, class: extra, type = "button", ...rest }: ButtonAttributes & { variant?: "rand" | "voll" | "vollGefahr" | "gefahr"; size?: 28 | 32 | 40 }) {
  return <button {...rest} type={type} class={`knopf knopf-${variant} knopf-${size}${extra ? ` ${extra}` : ""}`} />;
}

// The label is the button's name and its tooltip.
export function Symbolknopf({ label, size = 32, rahmen = true, icon, class: extra, ...rest }: ButtonAttributes & { label: string; size?: 28 | 32 | 36; rahmen?: boolean; icon: IconName }) {
  const { handlers, tip } = useTooltip(label);
  return (
    <>
      <button {...withTooltip(rest, handlers)} type="button" aria-label={label} class={`symbolknopf symbolknopf-${size}${rahmen ? " symbolknopf-rahmen" : ""}${extra ? ` ${extra}` : ""}`}>
        <Icon name={icon} size={size <= 28 ? 16 : 18} />
      </button>
      {tip}
    </>
  );
}

export function Schalter({ checked, onChange, label, disabled, id }: { checked: boolean; onChange: (next: boolean) => void; label: string; disabled?: boolean; id?: string }) {
  return (
    <button type="button" role="switch" id={id} aria-checked={checked} aria-label={label} disabled={disabled} class="schalter" onClick={() => onChange(!checked)}>
      <span class="schalter-knopf" />
    </button>
  );
}

// String content is also the tooltip (it may be cut short), except while
// the list is open.
export function Auswahlknopf({ children, open, buttonRef, "aria-haspopup": popup = "listbox", ...rest }: ButtonAttributes & { open: boolean; buttonRef?: Ref<HTMLButtonElement> }) {
  const { handlers, tip } = useTooltip(typeof children === "string" ? children : undefined, open);
  return (
    <>
      <button {...withTooltip(rest, handlers)} ref={buttonRef} type="button" class="auswahlknopf" aria-haspopup={popup} aria-expanded={open}>
        <span class="auswahlknopf-text">{children}</span>
        <Icon name="chevronDown" size={16} class={open ? "auswahlknopf-pfeil offen" : "auswahlknopf-pfeil"} />
      </button>
      {tip}
    </>
  );
}

export function Feld({ width, size = 40, inputRef, class: extra, ...rest }: Omit<JSX.InputHTMLAttributes<HTMLInputElement>, "size"> & { width?: number; size?: 32 | 40; inputRef?: Ref<HTMLInputElement> }) {
  return <input {...rest} ref={inputRef} class={`feld feld-${size}${extra ? ` ${extra}` : ""}`} style={width ? { width: rem(width) } : undefined} />;
}

export function Textfeld({ minHeight, ...rest }: JSX.TextareaHTMLAttributes<HTMLTextAreaElement> & { minHeight?: number }) {
  return <textarea {...rest} class="textfeld" style={minHeight ? { minHeight: rem(minHeight) } : undefined} />;
}

export function Taste({ text, size = "normal", surface }: { text: string; size?: "gross" | "normal" | "klein" | "dialog"; surface?: "seite" | "karte" }) {
  const on = surface ?? (size === "gross" || size === "dialog" ? "seite" : "karte");
  return <kbd class={`taste taste-${size} taste-auf-${on}`}>{text}</kbd>;
}

export function Marke({ tone = "chip", children }: Children & { tone?: "chip" | "ok" | "warn" | "accent" }) {
  return <span class={`marke marke-${tone}`}>{children}</span>;
}

export function Fortschritt({ fraction, width, tone = "accent" }: { fraction: number; width: number; tone?: "accent" | "warn" }) {
  const kept = Math.min(1, Math.max(0, Number.isFinite(fraction) ? fraction : 0));
  return (
    <div class="fortschritt" style={{ width: rem(width) }}>
      <div class={`fortschritt-fuellung ton-${tone}`} style={{ width: rem(Math.round(width * kept)) }} />
    </div>
  );
}

export const formatNumber = (value: number) => numberFormat(currentLanguage()).format(value);

// The fill of the count meter: proportional, at least 6 px, at most the width.
export function meterFill(value: number, maximum: number, width: number): number {
  if (!(maximum > 0)) return 6;
  return Math.min(width, Math.max(6, Math.round((width * value) / maximum)));
}

export function Haeufigkeit({ value, maximum, width = 56 }: { value: number; maximum: number; width?: number }) {
  return (
    <div class="haeufigkeit">
      <div class="haeufigkeit-spur" style={{ width: rem(width) }}>
        <div class="haeufigkeit-fuellung" style={{ width: rem(meterFill(value, maximum, width)) }} />
      </div>
      <span class="haeufigkeit-text">{t("grundlage.times", { value: formatNumber(value) })}</span>
    </div>
  );
}

export function Warnhinweis({ title, text, action }: { title: ComponentChildren; text?: ComponentChildren; action?: { label: string; onClick: () => void } }) {
  return (
    <div role="status" class="warnhinweis">
      <Icon name="warning" />
      <div class="warnhinweis-text">
        <div class="warnhinweis-titel">{title}</div>
        {text && <div>{text}</div>}
      </div>
      {action && <Knopf variant="voll" size={32} onClick={action.onClick}>{action.label}</Knopf>}
    </div>
  );
}

// A tooltip inside a `.tipp-gruppe`: shown while the group is hovered or
// holds the keyboard focus, unless `open` decides.
export function Tipp({ text, position = "mitte", bottom, open }: { text: string; position?: "mitte" | "links" | "rechts"; bottom?: number; open?: boolean }) {
  const state = open === undefined ? "" : open ? " tipp-auf" : " tipp-zu";
  return (
    <span role="tooltip" class={`tipp tipp-${position}${state}`} style={bottom !== undefined ? { bottom: `calc(100% + ${rem(bottom)})` } : undefined}>
      {text}
    </span>
  );
}

export function Leerkarte(props: {
  title: ComponentChildren; text?: ComponentChildren; tasten?: boolean;
  examples?: { key: string; label: string; onClick?: () => void }[]; children?: ComponentChildren; below?: ComponentChildren;
}) {
  return (
    <section class="leerkarte" data-karte="">
      <div class="leerkarte-innen">
        <h3 class="leerkarte-titel">{props.title}</h3>
        {props.text && <p class={props.tasten ? "leerkarte-text mit-tasten" : "leerkarte-text"}>{props.text}</p>}
        {props.examples && (
          <div class="leerkarte-beispiele">
            {props.examples.map((e) =>
              e.onClick ? <button type="button" key={e.key} class="marke marke-chip" onClick={e.onClick}>{e.label}</button> : <span key={e.key} class="marke marke-chip">{e.label}</span>,
            )}
          </div>
        )}
        {props.children}
      </div>
      {props.below}
    </section>
  );
}
