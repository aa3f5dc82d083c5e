// Advanced: the always-on microphone, the clipboard after a paste, the
// diagnostic folders, and the debug group of recognition tuning.
import { useEffect, useState } from "preact/hooks";
import type { AppSettings, AvailableAccelerators, ModelUnloadTimeout, Result } from "../../../bindings";
import { Auswahl, Knopf } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import { settingsStore, useSettings } from "../../stores/settings";
import { acceleratorChoices, chooseAccelerator, currentAccelerator, shownAccelerator } from "./accelerator";
import type { RowProps, SettingsTab } from "./registry";
import { PlainRow, SelectRow, SwitchRow, writeSetting } from "./rows";
import { Schieberegler } from "./Slider";

function ClipboardRow(props: RowProps) {
  const items = [
    { value: "dont_modify", label: t("tabErweitert.zwischenablage.unveraendert") },
    { value: "copy_to_clipboard", label: t("tabErweitert.zwischenablage.kopieren") },
  ];
  return (
    <SelectRow {...props} titleKey="tabErweitert.zwischenablage.titel" hintKey="tabErweitert.zwischenablage.hint" setting="clipboard_handling"
      fallback="dont_modify" items={items} menuWidth={224} />
  );
}

function FolderRow({ titleKey, read, open, ...props }: RowProps & { titleKey: string; read: () => Promise<Result<string, string>>; open: () => Promise<Result<null, string>> }) {
  const [path, setPath] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    read().then(
      (answer) => {
        if (answer.status === "ok") live && setPath(answer.data);
        else console.error("Failed to read a folder path:", answer.error);
      },
      (e) => console.error("Failed to read a folder path:", e),
    );
    return () => {
      live = false;
    };
  }, []);
  const openFolder = async () => {
    try {
      const answer = await open();
      if (answer.status === "error") console.error("Failed to open a folder:", answer.error);
    } catch (e) {
      console.error("Failed to open a folder:", e);
    }
  };
  return (
    <PlainRow {...props} titleKey={titleKey} extra={path && <span class="einstellungen-pfad">{path}</span>}
      control={<Knopf disabled={path === null} onClick={() => void openFolder()}>{t("tabErweitert.ordnerOeffnen")}</Knopf>} />
  );
}

function AcceleratorRow(props: RowProps) {
  const { settings, isUpdatingKey } = useSettings();
  const [available, setAvailable] = useState<AvailableAccelerators | null>(null);
  useEffect(() => {
    let live = true;
    commands.getAvailableAccelerators().then(
      (a) => live && setAvailable(a),
      (e) => console.error("Failed to read the available accelerators:", e),
    );
    return () => {
      live = false;
    };
  }, []);
  const choices = acceleratorChoices(available);
  const value = shownAccelerator(currentAccelerator(settings), choices);
  const busy = isUpdatingKey("transcribe_accelerator") || isUpdatingKey("transcribe_gpu_device");
  const choose = (choice: string) =>
    chooseAccelerator(choice, settings?.transcribe_accelerator ?? "auto", (key, v) => settingsStore.getState().updateSetting(key, v))
      .catch((e) => console.error("Failed to change the accelerator:", e));
  return (
    <PlainRow {...props} titleKey="settings.advanced.acceleration.transcribe.title" hintKey="settings.advanced.acceleration.transcribe.description" control={
      <Auswahl items={choices} value={value} label={t("settings.advanced.acceleration.transcribe.title")} menuWidth={224}
        disabled={!choices.length || busy} onChange={(c) => void choose(c)} />
    } />
  );
}

const unloadChoices: ModelUnloadTimeout[] = ["never", "immediately", "min2", "min5", "min10", "min15", "hour1", "sec15"];

function UnloadRow(props: RowProps) {
  const { settings } = useSettings();
  const items = unloadChoices.map((value) => ({ value, label: t(`settings.advanced.modelUnload.options.${value}`) }));
  const choose = (value: ModelUnloadTimeout) =>
    settingsStore.getState().updateSetting("model_unload_timeout", value).catch((e) => console.error("Failed to change the model unload timeout:", e));
  return (
    <PlainRow {...props} titleKey="settings.advanced.modelUnload.title" hintKey="settings.advanced.modelUnload.description" control={
      <Auswahl items={items} value={settings?.model_unload_timeout ?? "never"} label={t("settings.advanced.modelUnload.title")} menuWidth={192} onChange={(v) => void choose(v)} />
    } />
  );
}

function TimeLimitRow(props: RowProps) {
  const { settings } = useSettings();
  return (
    <PlainRow {...props} titleKey="settings.postProcessing.timeout.label" hintKey="settings.postProcessing.timeout.description" control={
      <Schieberegler value={settings?.post_process_timeout_secs ?? 6} min={0} max={30} step={1} label={t("settings.postProcessing.timeout.label")}
        format={(v) => (v === 0 ? t("settings.postProcessing.timeout.unlimited") : t("tabErweitert.sekunden", { seconds: v }))}
        onWrite={(v) => void writeSetting("post_process_timeout_secs", v)} />
    } />
  );
}

const debugOn = (s: AppSettings) => s.debug_mode === true;

export const erweitertTab: SettingsTab = {
  id: "erweitert",
  labelKey: "settings.parlavo.categories.erweitert",
  groups: [
    {
      id: "erweitert.aufnahme",
      titleKey: "tabErweitert.gruppen.aufnahme",
      rows: [{
        id: "erweitert.aufnahme.mikrofon", titleKey: "tabErweitert.mikrofon.titel", hintKey: "tabErweitert.mikrofon.hint",
        Row: (p) => <SwitchRow {...p} titleKey="tabErweitert.mikrofon.titel" hintKey="tabErweitert.mikrofon.hint" setting="always_on_microphone" fallback={false} />,
      }],
    },
    {
      id: "erweitert.zwischenablage",
      titleKey: "tabErweitert.gruppen.zwischenablage",
      rows: [{
        id: "erweitert.zwischenablage.nachEinfuegen", titleKey: "tabErweitert.zwischenablage.titel", hintKey: "tabErweitert.zwischenablage.hint",
        keywords: ["tabErweitert.zwischenablage.unveraendert", "tabErweitert.zwischenablage.kopieren"], Row: ClipboardRow,
      }],
    },
    {
      id: "erweitert.diagnose",
      titleKey: "tabErweitert.gruppen.diagnose",
      rows: [
        { id: "erweitert.diagnose.protokolle", titleKey: "tabErweitert.protokolle.titel",
          Row: (p) => <FolderRow {...p} titleKey="tabErweitert.protokolle.titel" read={() => commands.getLogDirPath()} open={() => commands.openLogDir()} /> },
        { id: "erweitert.diagnose.appDaten", titleKey: "tabErweitert.appDaten.titel",
          Row: (p) => <FolderRow {...p} titleKey="tabErweitert.appDaten.titel" read={() => commands.getAppDirPath()} open={() => commands.openAppDataDir()} /> },
      ],
    },
    {
      id: "erweitert.debug",
      titleKey: "tabErweitert.gruppen.debug",
      rows: [
        { id: "erweitert.debug.beschleunigung", titleKey: "settings.advanced.acceleration.transcribe.title",
          hintKey: "settings.advanced.acceleration.transcribe.description", when: debugOn, Row: AcceleratorRow },
        { id: "erweitert.debug.fenster", titleKey: "settings.advanced.whisperAudioCtx.title", hintKey: "settings.advanced.whisperAudioCtx.description", when: debugOn,
          Row: (p) => <SwitchRow {...p} titleKey="settings.advanced.whisperAudioCtx.title" hintKey="settings.advanced.whisperAudioCtx.description" setting="whisper_audio_ctx_enabled" fallback={true} /> },
        { id: "erweitert.debug.entladen", titleKey: "settings.advanced.modelUnload.title", hintKey: "settings.advanced.modelUnload.description", when: debugOn, Row: UnloadRow },
        { id: "erweitert.debug.zeitlimit", titleKey: "settings.postProcessing.timeout.label", hintKey: "settings.postProcessing.timeout.description",
          when: (s) => debugOn(s) && s.post_process_enabled !== false, Row: TimeLimitRow },
      ],
    },
  ],
};
