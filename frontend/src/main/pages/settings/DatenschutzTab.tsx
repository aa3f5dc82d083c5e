// Privacy: where recognition runs and with which tier, the text clean-up,
// the history and its retention, learning from corrections, and what is
// sent to the service.
import { useEffect, useState } from "preact/hooks";
import type { AppSettings, TierOption } from "../../../bindings";
import { Auswahl, Dialog, Feld, formatNumber, Karte, Knopf, Schalter, Symbolknopf } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import { settingsStore, useSettings } from "../../stores/settings";
import { useModels } from "../../stores/model";
import { useStore } from "../../stores/use-store";
import { toast } from "../../toasts";
import { rankStore, useRank } from "../../stores/rank";
import { chooseHostedRecognition, sizeText, TierPicker } from "../../tier-picker";
import { addExcludedApp, EXCLUDED_APP_MAX, localRecognitionPossible, tierDialogState, type DialogOwner, type TierDialogState } from "./privacy-state";
import type { RowProps, SettingsTab } from "./registry";
import { PlainRow, SelectRow, SwitchRow, writeSetting } from "./rows";

const wholeTierState = (s: TierDialogState) => s;
const currentModelOf = (s: { currentModel: string }) => s.currentModel;

export const shownPlace = (settings: AppSettings | null, wunschLokal: boolean) =>
  settings?.recognition_mode === "local" || wunschLokal ? "local" : "hosted";

function placeLine(settings: AppSettings | null, wunschLokal: boolean): string {
  const cleanup = settings?.post_process_enabled !== false;
  if (settings?.recognition_mode === "local") {
    return `${t("tabDatenschutz.erkennung.lokal")} ${t(cleanup ? "tabDatenschutz.erkennung.lokalTextGeht" : "tabDatenschutz.erkennung.lokalNichtsGeht")}`;
  }
  return t(wunschLokal ? "tabDatenschutz.erkennung.ohneStufe" : "tabDatenschutz.erkennung.server");
}

const tierSizeText = (bytes: number) => {
  const size = sizeText(bytes);
  return t(size.key, { number: size.number });
};

const noNote = () => null;

function TierDialog({ owner }: { owner: DialogOwner }) {
  const { dialogOwner, tiers } = useStore(tierDialogState, wholeTierState);
  const [picker, setPicker] = useState<TierOption[] | null>(null);
  const open = dialogOwner === owner;
  const shown = picker ?? tiers;
  const done = shown.some((tier) => tier.active) && !shown.some((tier) => tier.downloading);
  const changed = () => {
    void tierDialogState.getState().readTiers();
    settingsStore.getState().refreshSettings().catch((e) => console.error("Failed to refresh the settings:", e));
  };
  const close = async () => {
    tierDialogState.getState().closeDialog();
    setPicker(null);
    try {
      const possible = await localRecognitionPossible();
      if (possible) tierDialogState.getState().setWunschLokal(false);
      else if (owner === "erkennung") tierDialogState.getState().setWunschLokal(true);
      await settingsStore.getState().refreshSettings();
    } catch (e) {
      console.error("Failed to read whether this machine can recognise on its own:", e);
    }
  };
  return (
    <Dialog open={open} width={600} onClose={() => void close()} title={t("tabDatenschutz.stufen.titel")} subtitle={t("tabDatenschutz.stufen.unterzeile")}
      footerRight={<Knopf variant="voll" onClick={() => void close()}>{t(done ? "tabDatenschutz.stufen.fertig" : "tabDatenschutz.stufen.schliessen")}</Knopf>}>
      <TierPicker onChanged={changed} onOptions={setPicker} note={noNote} />
    </Dialog>
  );
}

// An explicit choice of the server: a running tier download no longer
// switches recognition to the device when it ends.
async function hostedChosen() {
  const outcome = await chooseHostedRecognition();
  if (outcome.status === "error") console.error("Failed to set where recognition happens:", outcome.error);
  await settingsStore.getState().refreshSettings();
}

function PlaceRow(props: RowProps) {
  const { settings } = useSettings();
  const { wunschLokal } = useStore(tierDialogState, wholeTierState);
  useEffect(() => void tierDialogState.getState().readTiers(), []);
  const items = [
    { value: "hosted", label: t("tabDatenschutz.erkennung.optionServer") },
    { value: "local", label: t("tabDatenschutz.erkennung.optionLokal") },
  ];
  const choose = async (place: string) => {
    try {
      if (place === "local" && !(await localRecognitionPossible())) {
        tierDialogState.getState().openDialog("erkennung");
        return;
      }
      tierDialogState.getState().setWunschLokal(false);
      if (place === "local") await settingsStore.getState().updateSetting("recognition_mode", "local");
      else await hostedChosen();
    } catch (e) {
      console.error("Failed to set where recognition happens:", e);
    }
  };
  return (
    <>
      <PlainRow {...props} titleKey="tabDatenschutz.erkennung.titel" hintKey="tabDatenschutz.erkennung.hint" extra={placeLine(settings, wunschLokal)}
        control={<Auswahl items={items} value={shownPlace(settings, wunschLokal)} label={t("tabDatenschutz.erkennung.titel")} menuWidth={256} onChange={(p) => void choose(p)} />} />
      <TierDialog owner="erkennung" />
    </>
  );
}

function TierRow(props: RowProps) {
  const { settings } = useSettings();
  const { tiers } = useStore(tierDialogState, wholeTierState);
  const currentModel = useModels(currentModelOf);
  const inUse = tiers.find((tier) => tier.active);
  const foreign = !inUse && settings?.recognition_mode === "local" && currentModel !== "";
  const hint = inUse
    ? t("tabDatenschutz.stufe.inBetrieb", { tier: t(inUse.name_key), size: tierSizeText(inUse.download_bytes) })
    : t(foreign ? "tabDatenschutz.stufe.andere" : "tabDatenschutz.stufe.nichtsGeladen");
  const open = () => tierDialogState.getState().openDialog("stufe");
  const control = inUse
    ? <Knopf onClick={open}>{t("tabDatenschutz.stufe.aendern")}</Knopf>
    : <Knopf variant={foreign ? "rand" : "voll"} onClick={open}>{t("tabDatenschutz.stufe.waehlen")}</Knopf>;
  return (
    <>
      <PlainRow {...props} titleKey="tabDatenschutz.stufe.titel" extra={hint} control={control} />
      <TierDialog owner="stufe" />
    </>
  );
}

function CleanupRow(props: RowProps) {
  const { settings } = useSettings();
  const title = t("tabDatenschutz.aufbereitung.titel");
  // Off keeps the stored strength, so on brings it back.
  const change = (on: boolean) =>
    settingsStore.getState().setVoiceStylesBaseline(on ? (settings?.post_process_baseline ?? "leicht") : "roh")
      .catch((e) => console.error("Failed to set the cleanup:", e));
  return (
    <PlainRow {...props} titleKey="tabDatenschutz.aufbereitung.titel" hintKey="tabDatenschutz.aufbereitung.hint"
      control={<Schalter checked={settings?.post_process_enabled !== false} label={title} onChange={(on) => void change(on)} />} />
  );
}

function ClearHistoryRow(props: RowProps) {
  const [open, setOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const close = () => {
    if (!deleting) setOpen(false);
  };
  const clear = async () => {
    setDeleting(true);
    try {
      const answer = await commands.clearHistory();
      if (answer.status === "error") throw answer.error;
      toast.success(t("tabDatenschutz.verlaufLoeschen.geloescht", { number: formatNumber(answer.data), count: answer.data }));
      setOpen(false);
    } catch (e) {
      console.error("Failed to clear the history:", e);
      toast.error(t("tabDatenschutz.verlaufLoeschen.fehlgeschlagen"));
    } finally {
      setDeleting(false);
    }
  };
  return (
    <>
      <PlainRow {...props} titleKey="tabDatenschutz.verlaufLoeschen.zeile" hintKey="tabDatenschutz.verlaufLoeschen.hint"
        control={<Knopf variant="gefahr" onClick={() => setOpen(true)}>{t("tabDatenschutz.verlaufLoeschen.knopf")}</Knopf>} />
      <Dialog open={open} onClose={close} title={t("tabDatenschutz.verlaufLoeschen.titel")}
        footerRight={<>
          <Knopf disabled={deleting} onClick={close}>{t("tabDatenschutz.verlaufLoeschen.abbrechen")}</Knopf>
          <Knopf variant="vollGefahr" disabled={deleting} onClick={() => void clear()}>{t("tabDatenschutz.verlaufLoeschen.loeschen")}</Knopf>
        </>}>
        <p>{t("tabDatenschutz.verlaufLoeschen.text")}</p>
      </Dialog>
    </>
  );
}

function ExclusionDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { settings, isUpdatingKey } = useSettings();
  const list = settings?.correction_learning_excluded_apps ?? [];
  const writing = isUpdatingKey("correction_learning_excluded_apps");
  const [input, setInput] = useState("");
  const [duplicate, setDuplicate] = useState<string | null>(null);
  const write = (next: string[]) =>
    settingsStore.getState().updateSetting("correction_learning_excluded_apps", next).catch((e) => console.error("Failed to write the exclusion list:", e));
  const add = () => {
    const outcome = addExcludedApp(list, input);
    if (outcome.kind === "duplicate") setDuplicate(outcome.app);
    else if (outcome.kind === "add") {
      void write(outcome.list);
      setInput("");
    }
  };
  return (
    <Dialog open={open} onClose={onClose} title={t("tabDatenschutz.apps.titel")} subtitle={t("tabDatenschutz.apps.hint")}
      footerRight={<Knopf variant="voll" onClick={onClose}>{t("tabDatenschutz.apps.fertig")}</Knopf>}>
      {list.length ? (
        <div class="ausnahmen-liste">
          <Karte>
            {list.map((app, index) => (
              <div key={app} class={index === 0 ? "zeile zeile-erste ausnahme" : "zeile ausnahme"}>
                <span class="ausnahme-name" title={app}>{app}</span>
                <Symbolknopf icon="cross" size={28} label={t("tabDatenschutz.apps.entfernen")} disabled={writing}
                  onClick={() => void write(list.filter((_, i) => i !== index))} />
              </div>
            ))}
          </Karte>
        </div>
      ) : (
        <p class="einstellungen-lokal">{t("tabDatenschutz.apps.leer")}</p>
      )}
      <div class="ausnahme-eingabe">
        <Feld value={input} maxLength={EXCLUDED_APP_MAX} spellcheck={false} disabled={writing} placeholder={t("tabDatenschutz.apps.platzhalter")}
          aria-label={t("tabDatenschutz.apps.platzhalter")}
          onInput={(e) => { setInput((e.currentTarget as HTMLInputElement).value); setDuplicate(null); }}
          onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); add(); } }} />
        <Knopf disabled={!input.trim() || writing} onClick={add}>{t("tabDatenschutz.apps.hinzufuegen")}</Knopf>
      </div>
      {duplicate !== null
        ? <p role="alert" class="ausnahme-doppelt">{t("tabDatenschutz.apps.doppelt", { app: duplicate })}</p>
        : <p class="einstellungen-lokal">{t("tabDatenschutz.apps.anleitung")}</p>}
    </Dialog>
  );
}

function ExcludedAppsRow(props: RowProps) {
  const { settings } = useSettings();
  const [open, setOpen] = useState(false);
  const count = settings?.correction_learning_excluded_apps?.length ?? 0;
  return (
    <>
      <PlainRow {...props} titleKey="tabDatenschutz.apps.titel" hintKey="tabDatenschutz.apps.hint" control={<>
        <span class="einstellungen-wert">{count === 1 ? t("tabDatenschutz.apps.eine") : t("tabDatenschutz.apps.anzahl", { number: formatNumber(count) })}</span>
        <Knopf onClick={() => setOpen(true)}>{t("tabDatenschutz.apps.aendern")}</Knopf>
      </>} />
      <ExclusionDialog open={open} onClose={() => setOpen(false)} />
    </>
  );
}

const statusOf = (s: { status: unknown }) => s.status;
const loadedOf = (s: { loaded: boolean }) => s.loaded;

function RankRow(props: RowProps) {
  const status = useRank(statusOf) as { counted: boolean } | null;
  const loaded = useRank(loadedOf);
  const [changing, setChanging] = useState(false);
  useEffect(() => {
    if (!loaded) void rankStore.getState().load();
  }, []);
  if (!status) return null;
  const title = t("tabDatenschutz.rang.titel");
  const change = async (counted: boolean) => {
    setChanging(true);
    await rankStore.getState().setCounted(counted);
    setChanging(false);
  };
  return (
    <PlainRow {...props} titleKey="tabDatenschutz.rang.titel" hintKey="tabDatenschutz.rang.hint" extra={t("tabDatenschutz.rang.erfasst")}
      control={<Schalter checked={status.counted} label={title} disabled={changing} onChange={(c) => void change(c)} />} />
  );
}

const options = (prefix: string, values: string[], keys = values) => values.map((value, i) => ({ value, label: t(`${prefix}.${keys[i]}`) }));
const cleanupOn = (s: AppSettings) => s.post_process_enabled !== false;

export const datenschutzTab: SettingsTab = {
  id: "datenschutz",
  labelKey: "settings.parlavo.categories.datenschutz",
  groups: [
    {
      id: "datenschutz.erkennung",
      titleKey: "tabDatenschutz.gruppen.erkennung",
      rows: [
        { id: "datenschutz.erkennung.ort", titleKey: "tabDatenschutz.erkennung.titel", hintKey: "tabDatenschutz.erkennung.hint",
          keywords: ["tabDatenschutz.erkennung.optionServer", "tabDatenschutz.erkennung.optionLokal"], Row: PlaceRow },
        { id: "datenschutz.erkennung.stufe", titleKey: "tabDatenschutz.stufe.titel",
          when: (s) => s.recognition_mode === "local" || tierDialogState.getState().wunschLokal, Row: TierRow },
        { id: "datenschutz.erkennung.aufbereitung", titleKey: "tabDatenschutz.aufbereitung.titel", hintKey: "tabDatenschutz.aufbereitung.hint", Row: CleanupRow },
        { id: "datenschutz.erkennung.kontext", titleKey: "tabDatenschutz.kontext.titel", hintKey: "tabDatenschutz.kontext.hint",
          keywords: ["tabDatenschutz.kontext.erfasst"], when: cleanupOn,
          Row: (p) => <SwitchRow {...p} titleKey="tabDatenschutz.kontext.titel" hintKey="tabDatenschutz.kontext.hint" extra={t("tabDatenschutz.kontext.erfasst")}
            setting="context_awareness" fallback={true} /> },
      ],
    },
    {
      id: "datenschutz.verlauf",
      titleKey: "tabDatenschutz.gruppen.verlauf",
      rows: [
        { id: "datenschutz.verlauf.speichern", titleKey: "tabDatenschutz.verlauf.titel", hintKey: "tabDatenschutz.verlauf.hint",
          Row: (p) => <SwitchRow {...p} titleKey="tabDatenschutz.verlauf.titel" hintKey="tabDatenschutz.verlauf.hint" setting="history_enabled" fallback={true} /> },
        { id: "datenschutz.verlauf.texte", titleKey: "tabDatenschutz.texte.titel", hintKey: "tabDatenschutz.texte.hint",
          Row: (p) => <SelectRow {...p} titleKey="tabDatenschutz.texte.titel" hintKey="tabDatenschutz.texte.hint" setting="text_retention_period" fallback="never"
            menuWidth={168} items={options("tabDatenschutz.texte", ["days30", "days90", "never"], ["tage30", "tage90", "nie"])} /> },
        { id: "datenschutz.verlauf.audio", titleKey: "tabDatenschutz.audio.titel", hintKey: "tabDatenschutz.audio.hint",
          Row: (p) => <SwitchRow {...p} titleKey="tabDatenschutz.audio.titel" hintKey="tabDatenschutz.audio.hint" setting="audio_retention_enabled" fallback={false} /> },
        { id: "datenschutz.verlauf.audioTage", titleKey: "tabDatenschutz.audioTage.titel", when: (s) => s.audio_retention_enabled === true,
          Row: (p) => <SelectRow {...p} titleKey="tabDatenschutz.audioTage.titel" setting="audio_retention_days" fallback="days14" menuWidth={144}
            items={options("tabDatenschutz.audioTage", ["days7", "days14", "days30"], ["tage7", "tage14", "tage30"])} /> },
        { id: "datenschutz.verlauf.loeschen", titleKey: "tabDatenschutz.verlaufLoeschen.zeile", hintKey: "tabDatenschutz.verlaufLoeschen.hint", Row: ClearHistoryRow },
      ],
    },
    {
      id: "datenschutz.lernen",
      titleKey: "tabDatenschutz.gruppen.lernen",
      rows: [
        { id: "datenschutz.lernen.korrekturen", titleKey: "tabDatenschutz.lernen.titel", hintKey: "tabDatenschutz.lernen.hint",
          Row: (p) => <SwitchRow {...p} titleKey="tabDatenschutz.lernen.titel" hintKey="tabDatenschutz.lernen.hint" setting="correction_learning_enabled" fallback={false} /> },
        { id: "datenschutz.lernen.apps", titleKey: "tabDatenschutz.apps.titel", hintKey: "tabDatenschutz.apps.hint", Row: ExcludedAppsRow },
      ],
    },
    {
      id: "datenschutz.senden",
      titleKey: "tabDatenschutz.gruppen.senden",
      rows: [
        { id: "datenschutz.senden.absturz", titleKey: "tabDatenschutz.absturz.titel", hintKey: "tabDatenschutz.absturz.hint",
          Row: (p) => <SelectRow {...p} titleKey="tabDatenschutz.absturz.titel" hintKey="tabDatenschutz.absturz.hint" setting="crash_reports" fallback="ask" menuWidth={176}
            items={options("tabDatenschutz.absturz", ["ask", "always", "never"])} /> },
        { id: "datenschutz.senden.zahlen", titleKey: "tabDatenschutz.zahlen.titel", hintKey: "tabDatenschutz.zahlen.hint",
          Row: (p) => <SwitchRow {...p} titleKey="tabDatenschutz.zahlen.titel" hintKey="tabDatenschutz.zahlen.hint" setting="telemetry_enabled" fallback={false} /> },
        { id: "datenschutz.senden.rang", titleKey: "tabDatenschutz.rang.titel", hintKey: "tabDatenschutz.rang.hint", keywords: ["tabDatenschutz.rang.erfasst"],
          when: () => !rankStore.getState().unsupported, Row: RankRow },
      ],
    },
  ],
};
