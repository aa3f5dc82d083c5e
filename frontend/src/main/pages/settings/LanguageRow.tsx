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
} from "./dictation-languages";
import type { RowProps } from "./registry";
import { PlainRow } from "./rows";

const modelPair = (s: ModelState) => s;

export function offeredNow(): string[] {
  const { models, currentModel } = modelStore.getState();
  return offeredValues(currentModelOf(models, currentModel));
}

export const languageRowVisible = (_settings: AppSettings) => offeredNow().length > 0;

const labelFor = (value: string, offered: string[]) =>
  value === "auto" ? t("tabDiktat.languagesDialog.auto") : offered.includes(value) ? languageLabel(value, currentLanguage()) : value;

export function languageSummary(chosen: string[], offered: string[]): string {
  if (chosen.length === 0) return t("tabDiktat.languageAuto");
  if (chosen.length === 1) return labelFor(chosen[0], offered);
  if (chosen.length === 2) return t("tabDiktat.languagesPair", { first: labelFor(chosen[0], offered), second: labelFor(chosen[1], offered) });
  return t("tabDiktat.languagesCount", { number: chosen.length });
}

function LanguageDialog({ chosen, offered, onClose }: { chosen: string[]; offered: string[]; onClose: () => void }) {
  const [selection, setSelection] = useState(chosen);
  const [search, setSearch] = useState("");
  const choices = useMemo(() => orderedChoices(offered, currentLanguage()).map((value) => ({ value, label: labelFor(value, offered) })), [offered]);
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
      {shown.length ? (
        <div class="sprachen">
          {shown.map((c) => {
            const checked = c.value === "auto" ? selection.length === 0 : selection.includes(c.value);
            return (
              <button key={c.value} type="button" role="checkbox" aria-checked={checked} class={checked ? "sprache gewaehlt" : "sprache"} onClick={() => toggle(c.value)}>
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
