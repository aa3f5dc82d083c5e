// The dictation language row and its dialog: automatic detection, one
// language or several (remembered by this window, sent to the core as auto).
import { useMemo, useRef, useState } from "preact/hooks";
import type { AppSettings } from "../../../bindings";
import { Auswahlknopf, Dialog, Knopf, Suchfeld } from "../../../components";
import { currentLanguage, t } from "../../../lib/runtime";
import { modelStore, useModels, type ModelState } from "../../stores/model";
import { settingsStore, useSettings } from "../../stores/settings";
import {
  chosenLanguages, currentModelOf, languageLabel, offeredValues, orderedChoices, readStoredLanguages, settingForSelection, storeLanguages,
  unavailableChoices,
} from "./dictation-languages";
import type { RowProps } from "./registry";
import { PlainRow } from "./rows";

const modelPair = (s: ModelState) => s;

export function offeredNow(): string[] {
  const { models, currentModel } = modelStore.getState();
  return offeredValues(currentModelOf(models, currentModel));
}

export const languageRowVisible = (_settings: AppSettings) => offeredNow().length > 0;

const labelFor = (value: string) => (value === "auto" ? t("tabDiktat.languagesDialog.auto") : languageLabel(value, currentLanguage()));
const unavailableLabel = (label: string) => t("tabDiktat.languageUnavailable", { language: label });

// The row is narrow: a choice this model cannot recognise shows its code
// there, and the dialog says why.
export function languageSummary(chosen: string[], offered: string[]): string {
  const named = (value: string) => (offered.includes(value) ? labelFor(value) : value);
  if (chosen.length === 0) return t("tabDiktat.languageAuto");
  if (chosen.length === 1) return named(chosen[0]);
  if (chosen.length === 2) return t("tabDiktat.languagesPair", { first: named(chosen[0]), second: named(chosen[1]) });
  return t("tabDiktat.languagesCount", { number: chosen.length });
}

function LanguageDialog({ chosen, offered, onClose }: { chosen: string[]; offered: string[]; onClose: () => void }) {
  const [selection, setSelection] = useState(chosen);
  const [search, setSearch] = useState("");
  // Stored choices this model cannot recognise stay listed, marked, so that
  // applying the dialog keeps them unless the user takes them out.
  const choices = useMemo(() => [
    ...orderedChoices(offered, currentLanguage()).map((value) => ({ value, label: labelFor(value), available: true })),
    ...unavailableChoices(chosen, offered).filter((v) => v !== "auto").map((value) => ({ value, label: unavailableLabel(labelFor(value)), available: false })),
  ], [chosen, offered]);
  const needle = search.trim().toLowerCase();
  const shown = needle ? choices.filter((c) => c.label.toLowerCase().includes(needle) || c.value.toLowerCase().includes(needle)) : choices;
  const toggle = (value: string) => {
    if (value === "auto") setSelection([]);
    else setSelection((s) => (s.includes(value) ? s.filter((v) => v !== value) : [...s, value]));
  };
  const apply = () => {
    storeLanguages(selection);
    settingsStore.getState().updateSetting("selected_language", settingForSelection(selection)).catch((e) => console.error("Failed to change the language:", e));
    onClose();
  };
  return (
    <Dialog open width={560} onClose={onClose} title={t("tabDiktat.languagesDialog.title")} subtitle={t("tabDiktat.languagesDialog.subtitle")}
      footerLeft={<span class="einstellungen-lokal">{selection.length ? t("tabDiktat.languagesDialog.chosen", { number: selection.length }) : t("tabDiktat.languagesDialog.chosenAuto")}</span>}
      footerRight={<>
        <Knopf onClick={onClose}>{t("tabDiktat.languagesDialog.cancel")}</Knopf>
        <Knopf variant="voll" onClick={apply}>{t("tabDiktat.languagesDialog.apply")}</Knopf>
      </>}>
      <Suchfeld value={search} onChange={setSearch} autoFocus placeholder={t("tabDiktat.languagesDialog.search")} />
      {selection.length === 0 && !offered.includes("auto") && (
        <p class="einstellungen-lokal sprache-hinweis">{unavailableLabel(t("tabDiktat.languageAuto"))}</p>
      )}
      {shown.length ? (
        <div class="sprachen">
          {shown.map((c) => {
            const checked = c.value === "auto" ? selection.length === 0 : selection.includes(c.value);
            return (
              <button key={c.value} type="button" role="checkbox" aria-checked={checked} class={`sprache${checked ? " gewaehlt" : ""}${c.available ? "" : " nicht-verfuegbar"}`} onClick={() => toggle(c.value)}>
                {c.label}
              </button>
            );
          })}
        </div>
      ) : (
        <p class="einstellungen-lokal">{t("tabDiktat.languagesDialog.noMatch")}</p>
      )}
    </Dialog>
  );
}

export function LanguageRow(props: RowProps) {
  const { settings } = useSettings();
  const { models, currentModel } = useModels(modelPair);
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const offered = offeredValues(currentModelOf(models, currentModel));
  const chosen = chosenLanguages(settings?.selected_language, readStoredLanguages());
  return (
    <>
      <PlainRow {...props} titleKey="tabDiktat.language" hintKey="tabDiktat.languageHint" control={
        <Auswahlknopf buttonRef={button} open={open} aria-haspopup="dialog" aria-label={t("tabDiktat.language")} onClick={() => setOpen(true)}>
          {languageSummary(chosen, offered)}
        </Auswahlknopf>
      } />
      {open && <LanguageDialog chosen={chosen} offered={offered} onClose={() => setOpen(false)} />}
    </>
  );
}
