// A page of the basic components for the Chromium checks: the query string
// picks the scene, and the scene records what the components reported.
import { render } from "preact";
import { useState } from "preact/hooks";
import "../../src/styles/main.css";
import { Aktionsmenue, Auswahl, Dialog, Karte, Knopf, SchlichterDialog, Schalter, Suchfeld, Symbolknopf, Zeile } from "../../src/components";

const params = new URLSearchParams(location.search);
const record = (name: string, value: string) => document.body.setAttribute(`data-${name}`, value);

function SelectScene() {
  const count = Number(params.get("items") ?? 10);
  const items = Array.from({ length: count }, (_, i) => ({ value: `v${i + 1}`, label: `Item ${i + 1}` }));
  const [value, setValue] = useState("v3");
  const [changes, setChanges] = useState(0);
  return (
    <div class={`scene-select at-${params.get("at") ?? "top"}`}>
      <Auswahl items={items} value={value} label="Item" onChange={(v) => { setValue(v); setChanges(changes + 1); record("changes", String(changes + 1)); }} />
    </div>
  );
}

function DialogScene() {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  return (
    <div>
      <Knopf id="opener" onClick={() => setOpen(true)}>Open</Knopf>
      <Knopf id="after">After</Knopf>
      <Dialog open={open} onClose={() => setOpen(false)} title="Words" subtitle="Pick one" footerRight={<Knopf variant="voll" id="done">Done</Knopf>}>
        <Suchfeld value={search} onChange={setSearch} placeholder="Find a word" />
        <Knopf id="inside" disabled>Disabled</Knopf>
        <a href="#inside-link" id="inside-link">A link</a>
      </Dialog>
    </div>
  );
}

// The plain frame with more text than fits: the body scrolls between the
// header and footer rules.
function PlainScene() {
  const [open, setOpen] = useState(false);
  const [on, setOn] = useState(false);
  const dismissible = params.get("dismissible") !== "no";
  return (
    <div>
      <Knopf id="opener" onClick={() => setOpen(true)}>Open</Knopf>
      {open && (
        <SchlichterDialog title="Notes" description="What changed" dismissible={dismissible} onClose={() => setOpen(false)}
          footer={<><Schalter checked={on} onChange={setOn} label="Always" /><Knopf id="done" variant="voll" onClick={() => setOpen(false)}>Done</Knopf></>}>
          {Array.from({ length: 30 }, (_, i) => <p key={i}>Line {i + 1} of the notes.</p>)}
        </SchlichterDialog>
      )}
    </div>
  );
}

function CardScene() {
  return (
    <div class="scene-card">
      <Karte>
        <Zeile first title="A row" hint="With a button" control={<Knopf id="in-card">Change</Knopf>} />
      </Karte>
    </div>
  );
}

// A menu whose first item opens a dialog: the item is gone when the dialog
// closes, so the focus goes to the menu's button.
function MenuScene() {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [dialog, setDialog] = useState(false);
  const [more, setMore] = useState<HTMLButtonElement | null>(null);
  return (
    <div class="scene-menu">
      <span ref={(el) => setMore(el?.querySelector("button") ?? null)}>
        <Symbolknopf label="More" icon="more" onClick={(e) => setAnchor(anchor ? null : (e.currentTarget as HTMLElement))} />
      </span>
      {anchor && (
        <Aktionsmenue label="Entry" anchor={anchor} onClose={() => setAnchor(null)} items={[
          { label: "Rename", onClick: () => setDialog(true) },
          { label: "Share", onClick: () => record("chosen", "Share"), disabled: true },
          { label: "Copy", onClick: () => record("chosen", "Copy") },
          { label: "Delete", onClick: () => record("chosen", "Delete"), danger: true, separatorBefore: true },
        ]} />
      )}
      <Dialog open={dialog} onClose={() => setDialog(false)} title="Rename" returnFocus={more}>
        <Knopf id="in-dialog">Keep</Knopf>
      </Dialog>
    </div>
  );
}

const scenes: Record<string, () => preact.JSX.Element> = { select: SelectScene, dialog: DialogScene, plain: PlainScene, card: CardScene, menu: MenuScene };
const Scene = scenes[params.get("scene") ?? "card"];
if (params.get("theme")) document.documentElement.dataset.theme = params.get("theme")!;
render(<Scene />, document.getElementById("root")!);
