// One row of the dictionary list, and the same row while it is edited.
import { useEffect, useRef, useState } from "preact/hooks";
import { Feld, Haeufigkeit, Knopf, Marke, Symbolknopf } from "../../../components";
import { t } from "../../../lib/runtime";
import type { Entry } from "./entries";

// The row texts, looked up once per list instead of once per row.
export type RowLabels = { byYou: string; learned: string; overridden: string; edit: string; undo: string; remove: string };
export const rowLabels = (): RowLabels => ({
  byYou: t("dictionary.list.byYou"), learned: t("dictionary.list.learned"), overridden: t("dictionary.list.overridden"),
  edit: t("dictionary.list.edit"), undo: t("dictionary.list.undo"), remove: t("dictionary.list.remove"),
});

export function EntryRow({ entry, maximum, showBook, showByYou, busy, labels, onEdit, onDelete }: {
  entry: Entry; maximum: number; showBook: boolean; showByYou: boolean; busy: boolean; labels: RowLabels;
  onEdit: (entry: Entry) => void; onDelete: (entry: Entry) => void;
}) {
  const full = entry.geschrieben !== undefined ? `${entry.gesprochen} → ${entry.geschrieben}` : entry.gesprochen;
  return (
    <div class="wb-zeile" data-entry={entry.id}>
      <div class="wb-inhalt">
        <div class="wb-text" title={full}>
          {entry.geschrieben === undefined ? (
            <span class="wb-wort">{entry.gesprochen}</span>
          ) : (
            <>
              <span class="wb-gesprochen">{entry.gesprochen}</span>
              <span class="wb-pfeil" aria-hidden="true">→</span>
              <span class={entry.ueberstimmt ? "wb-geschrieben wb-ueberstimmt" : "wb-geschrieben"}>{entry.geschrieben}</span>
            </>
          )}
          {showByYou && entry.vonDir && <span class="wb-vondir">{labels.byYou}</span>}
          {entry.gelernt && <Marke>{labels.learned}</Marke>}
          {showBook && entry.buchName !== undefined && <Marke>{entry.buchName}</Marke>}
        </div>
        {entry.ueberstimmt && <div class="wb-notiz">{labels.overridden}</div>}
      </div>
      {entry.darfAendern && (
        <div class="wb-aktionen">
          <Symbolknopf icon="pen" size={28} rahmen={false} label={labels.edit} disabled={busy} onClick={() => onEdit(entry)} />
          <Symbolknopf icon="bin" size={28} rahmen={false} label={entry.gelernt ? labels.undo : labels.remove} disabled={busy} onClick={() => onDelete(entry)} />
        </div>
      )}
      {entry.angewendet > 0 ? <Haeufigkeit value={entry.angewendet} maximum={maximum} /> : <div class="wb-leer-zaehler" aria-hidden="true" />}
    </div>
  );
}

export function EditRow({ entry, busy, onSave, onCancel }: {
  entry: Entry; busy: boolean; onSave: (spoken: string, written: string) => void; onCancel: () => void;
}) {
  const [spoken, setSpoken] = useState(entry.gesprochen);
  const [written, setWritten] = useState(entry.geschrieben ?? "");
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    if (e.key === "Enter") { e.preventDefault(); onSave(spoken, written); }
    else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); onCancel(); }
  };
  return (
    <div class="wb-zeile wb-bearbeiten" data-entry={entry.id}>
      <Feld size={32} inputRef={first} value={spoken} aria-label={t("dictionary.input.spoken")} onInput={(e) => setSpoken(e.currentTarget.value)} onKeyDown={onKeyDown} class="wb-feld-wachsend" />
      <span class="wb-pfeil" aria-hidden="true">→</span>
      <Feld size={32} width={220} value={written} aria-label={t("dictionary.input.written")} onInput={(e) => setWritten(e.currentTarget.value)} onKeyDown={onKeyDown} />
      <Knopf variant="voll" size={32} disabled={busy} onClick={() => onSave(spoken, written)}>{t("dictionary.list.save")}</Knopf>
      <Knopf size={32} onClick={onCancel}>{t("dictionary.list.cancel")}</Knopf>
    </div>
  );
}
