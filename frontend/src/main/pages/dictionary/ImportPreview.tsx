// The preview of a dictionary import: one row per file line with what
// happens to it, and the buttons that apply or drop it.
import type { DictionaryImportPreview } from "../../../bindings";
import { Karte, Knopf } from "../../../components";
import { t } from "../../../lib/runtime";

export type PreviewRow =
  | { line: number; kind: "replacement"; spoken: string; written: string }
  | { line: number; kind: "word"; word: string }
  | { line: number; kind: "rejected"; text: string; reason: string; existing: string };

// All three kinds merged in line order.
export function previewRows(preview: DictionaryImportPreview): PreviewRow[] {
  const rows: PreviewRow[] = [
    ...preview.replacements.map((r) => ({ line: r.line, kind: "replacement" as const, spoken: r.spoken, written: r.written })),
    ...preview.words.map((w) => ({ line: w.line, kind: "word" as const, word: w.word })),
    ...preview.rejected.map((r) => ({ line: r.line, kind: "rejected" as const, text: r.text, reason: r.reason, existing: r.existing ?? "" })),
  ];
  return rows.sort((a, b) => a.line - b.line);
}

export const addedCount = (preview: DictionaryImportPreview) => preview.replacements.length + preview.words.length;

export function ImportPreviewCard({ preview, busy, onDiscard, onApply }: {
  preview: DictionaryImportPreview; busy: boolean; onDiscard: () => void; onApply: () => void;
}) {
  const added = addedCount(preview);
  return (
    <Karte>
      <div class="wb-import-kopf">
        <div class="wb-import-datei" title={preview.file}>{preview.file}</div>
        <div class="wb-import-summe">{t("dictionary.import.summary", { added, skipped: preview.rejected.length })}</div>
      </div>
      <div class="wb-import-liste">
        {previewRows(preview).map((row) => (
          <div class="wb-import-zeile" key={`${row.kind}:${row.line}`} data-line={row.line}>
            <span class="wb-import-nummer">{t("dictionary.import.line", { line: row.line })}</span>
            <span class="wb-import-inhalt">
              {row.kind === "replacement" ? (
                <><span class="wb-gesprochen">{row.spoken}</span><span class="wb-pfeil" aria-hidden="true">→</span><span>{row.written}</span></>
              ) : row.kind === "word" ? (
                <span>{row.word}</span>
              ) : (
                <span class="wb-gesprochen">{row.text}</span>
              )}
            </span>
            <span class={row.kind === "rejected" ? "wb-import-urteil wb-abgelehnt" : "wb-import-urteil"}>
              {row.kind === "rejected"
                ? t("dictionary.import.notAdded", { reason: t(`dictionary.import.reason.${row.reason}`, { existing: row.existing }) })
                : t("dictionary.import.willAdd")}
            </span>
          </div>
        ))}
      </div>
      <div class="wb-import-fuss">
        <Knopf disabled={busy} onClick={onDiscard}>{t("dictionary.import.discard")}</Knopf>
        <Knopf variant="voll" disabled={busy || added === 0} onClick={onApply}>{t("dictionary.import.apply", { count: added })}</Knopf>
      </div>
    </Karte>
  );
}
