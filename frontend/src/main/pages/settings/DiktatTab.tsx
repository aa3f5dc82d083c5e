// Dictation: the hotkeys, the microphone with its level and check, muting
// while dictating, raw capture and the dictation language.
import { useEffect, useState } from "preact/hooks";
import type { ActiveMicrophone, AppSettings, MicrophoneInputLevel } from "../../../bindings";
import { Fortschritt, Knopf } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import { pollWhileVisible } from "../../../lib/visible-poll";
import { navigationStore } from "../../stores/navigation";
import { settingsStore, useSettings } from "../../stores/settings";
import { useStore } from "../../stores/use-store";
import { toast } from "../../toasts";
import {
  ACTIVE_MICROPHONE_POLL_MS, bindingPresent, checkMicrophoneLevelOnce, diktatShared, dictateBinding, levelRaised, noteLevelAnswer,
  RECOMMENDED_LEVEL, resetIds,
} from "./diktat-state";
import { MicrophoneCheckDialog } from "../../microphone-check";
import { BindingStateNote, DesktopHotkeyNote, explainedMechanism, ShortcutChip, ShortcutRow as CaptureRow, shortcutStatusStore,
  useShortcutStatus } from "../../shortcut-capture";
import { LanguageRow, languageRowVisible } from "./LanguageRow";
import { MicrophoneOrderDialog } from "./MicrophoneOrderDialog";
import type { RowProps, SettingsRow, SettingsTab } from "./registry";
import { hintOf, PlainRow, SwitchRow } from "./rows";

const postProcessOn = (s: AppSettings) => s.post_process_enabled !== false;

// A changeable binding is the capture's own row, whose key caps open the
// key-capture dialog; the cancel binding shows its key caps only.
function ShortcutRow({ bindingOf, titleKey, hintKey, changeable = true, first, query }: RowProps & {
  bindingOf: (s: AppSettings | null) => string; titleKey: string; hintKey?: string; changeable?: boolean;
}) {
  const { settings } = useSettings();
  const id = bindingOf(settings);
  if (changeable) return <CaptureRow bindingId={id} title={t(titleKey)} hint={hintOf(hintKey)} highlight={query} first={first} />;
  const binding = settings?.bindings?.[id]?.current_binding;
  return <PlainRow first={first} query={query} titleKey={titleKey} hintKey={hintKey} extra={<BindingStateNote bindingId={id} />}
    control={binding ? <ShortcutChip combination={binding} /> : undefined} />;
}

// How the hotkey works on a desktop where Parlavo cannot take keys itself.
function DesktopHotkeysRow({ first, query }: RowProps) {
  const { settings } = useSettings();
  const status = useShortcutStatus();
  const binding = settings?.bindings?.[dictateOf(settings)]?.current_binding ?? "";
  return <PlainRow first={first} query={query} titleKey="tabDiktat.desktop.title"
    extra={<DesktopHotkeyNote mechanism={status?.mechanism} binding={binding} />} />;
}

function shortcutRow(id: string, titleKey: string, hintKey: string | undefined, binding: string | ((s: AppSettings | null) => string),
  when: (s: AppSettings) => boolean, changeable = true): SettingsRow {
  const bindingOf = typeof binding === "string" ? () => binding : binding;
  return {
    id, titleKey, hintKey, keywords: ["tabDiktat.groups.shortcuts"], when,
    Row: (p) => <ShortcutRow {...p} titleKey={titleKey} hintKey={hintKey} bindingOf={bindingOf} changeable={changeable} />,
  };
}

const dictateOf = (s: AppSettings | null) => dictateBinding(s?.post_process_enabled !== false);
const has = (s: AppSettings, id: string) => bindingPresent(s.bindings, id);

// No confirmation; the resets run side by side and log their failures.
export function resetShortcuts(settings: AppSettings | null) {
  for (const id of resetIds(settings?.post_process_enabled !== false)) void settingsStore.getState().resetBinding(id);
}

function ResetRow(props: RowProps) {
  const { settings } = useSettings();
  return <PlainRow {...props} titleKey="tabDiktat.reset" hintKey="tabDiktat.resetHint" control={<Knopf onClick={() => resetShortcuts(settings)}>{t("tabDiktat.resetAction")}</Knopf>} />;
}

export const shownMicrophone = (reading: ActiveMicrophone | null) => reading?.recording_elsewhere ?? reading?.device ?? null;

export function useActiveMicrophone(poll: boolean) {
  const [reading, setReading] = useState<ActiveMicrophone | null>(null);
  const read = async () => {
    try {
      const answer = await commands.getActiveMicrophone();
      if (answer.status === "ok") setReading(answer.data);
      else console.error("Failed to read the active microphone:", answer.error);
    } catch (e) {
      console.error("Failed to read the active microphone:", e);
    }
  };
  useEffect(() => {
    if (!poll) {
      void read();
      return;
    }
    return pollWhileVisible(() => void read(), ACTIVE_MICROPHONE_POLL_MS);
  }, [poll]);
  return { reading, read };
}

function MicrophoneRow(props: RowProps) {
  const { reading, read } = useActiveMicrophone(true);
  const [open, setOpen] = useState(false);
  const shown = shownMicrophone(reading);
  const warning = reading?.recording_elsewhere && reading.device
    ? <div class="einstellungen-warnung">{t("tabDiktat.micElsewhere", { wanted: reading.device })}</div> : null;
  return (
    <>
      <PlainRow {...props} titleKey="tabDiktat.microphone"
        extra={<>
          <div class="zeile-hinweis">{shown ? t("tabDiktat.micActiveLine", { device: shown }) : t("tabDiktat.micSystemDefault")}</div>
          {warning}
        </>}
        control={<Knopf onClick={() => setOpen(true)}>{t("tabDiktat.change")}</Knopf>} />
      {open && <MicrophoneOrderDialog reading={reading} reread={read} onClose={() => setOpen(false)} />}
    </>
  );
}

const levelReadsOf = (s: { levelReads: number }) => s.levelReads;

export const roundedLevel = (level: MicrophoneInputLevel | null) => (typeof level?.percent === "number" ? Math.round(level.percent) : null);

function LevelRow(props: RowProps) {
  const reads = useStore(diktatShared, levelReadsOf);
  const [level, setLevel] = useState<MicrophoneInputLevel | null>(null);
  const [raising, setRaising] = useState(false);
  useEffect(() => {
    let live = true;
    commands.getMicrophoneInputLevel().then(
      (answer) => {
        noteLevelAnswer(answer);
        if (answer.status === "ok") live && setLevel(answer.data);
        else console.error("Failed to read the microphone input level:", answer.error);
      },
      (e) => {
        noteLevelAnswer(null);
        console.error("Failed to read the microphone input level:", e);
      },
    );
    return () => {
      live = false;
    };
  }, [reads]);
  const percent = roundedLevel(level);
  const raise = async () => {
    setRaising(true);
    try {
      const answer = await commands.setMicrophoneInputLevel(RECOMMENDED_LEVEL);
      if (answer.status === "ok") setLevel(answer.data);
      else toast.error(t("tabDiktat.levelRaiseFailed"));
    } catch {
      toast.error(t("tabDiktat.levelRaiseFailed"));
    } finally {
      setRaising(false);
    }
  };
  return (
    <PlainRow {...props} titleKey="tabDiktat.level" hint={t("tabDiktat.levelHint", { percent: RECOMMENDED_LEVEL })}
      control={percent === null ? undefined : (
        <div class="einstellungen-pegel">
          <Fortschritt fraction={Math.min(100, percent) / 100} width={120} />
          <span class="einstellungen-wert">{t("tabDiktat.levelValue", { percent })}</span>
          {percent < RECOMMENDED_LEVEL && (
            <Knopf disabled={raising} onClick={() => void raise()}>{t("tabDiktat.levelRaise", { percent: RECOMMENDED_LEVEL })}</Knopf>
          )}
        </div>
      )} />
  );
}

function CheckRow(props: RowProps) {
  const micDoctorRequest = useStore(navigationStore, (s) => s.micDoctorRequest);
  const [open, setOpen] = useState(false);
  const [device, setDevice] = useState<string | null>(null);
  const openCheck = () => {
    setDevice(null);
    setOpen(true);
    commands.getActiveMicrophone().then((a) => a.status === "ok" && setDevice(a.data.device), () => {});
  };
  useEffect(() => {
    if (micDoctorRequest > diktatShared.getState().lastCheckRequest) {
      diktatShared.setState({ lastCheckRequest: micDoctorRequest });
      openCheck();
    }
  }, [micDoctorRequest]);
  return (
    <>
      <PlainRow {...props} titleKey="tabDiktat.check" hintKey="tabDiktat.checkHint" control={<Knopf onClick={openCheck}>{t("tabDiktat.checkOpen")}</Knopf>} />
      {open && <MicrophoneCheckDialog device={device} onClose={() => setOpen(false)} onRaised={levelRaised} />}
    </>
  );
}

export const diktatTab: SettingsTab = {
  id: "diktat",
  labelKey: "tabDiktat.label",
  groups: [
    {
      id: "diktat.kuerzel",
      titleKey: "tabDiktat.groups.shortcuts",
      rows: [
        { id: "diktat.kuerzel.desktop", titleKey: "tabDiktat.desktop.title", keywords: ["tabDiktat.groups.shortcuts"],
          when: () => explainedMechanism(shortcutStatusStore.getState().status?.mechanism), Row: DesktopHotkeysRow },
        shortcutRow("diktat.kuerzel.diktieren", "tabDiktat.dictate", "tabDiktat.dictateHint", dictateOf, (s) => has(s, dictateOf(s))),
        shortcutRow("diktat.kuerzel.roh", "tabDiktat.raw", "tabDiktat.rawHint", "transcribe", (s) => postProcessOn(s) && has(s, "transcribe")),
        shortcutRow("diktat.kuerzel.abbrechen", "tabDiktat.abort", "tabDiktat.abortHint", "cancel", (s) => has(s, "cancel"), false),
        {
          id: "diktat.kuerzel.freihaendig", titleKey: "tabDiktat.handsFree", hintKey: "tabDiktat.handsFreeHint", keywords: ["tabDiktat.groups.shortcuts"],
          Row: (p) => <SwitchRow {...p} titleKey="tabDiktat.handsFree" hintKey="tabDiktat.handsFreeHint" setting="hands_free_double_tap_enabled" fallback={false} />,
        },
        shortcutRow("diktat.kuerzel.erneut", "tabDiktat.replay", "tabDiktat.replayHint", "replay_last", (s) => has(s, "replay_last")),
        shortcutRow("diktat.kuerzel.aendern", "tabDiktat.command", "tabDiktat.commandHint", "command_mode", (s) => postProcessOn(s) && has(s, "command_mode")),
        shortcutRow("diktat.kuerzel.zuruecknehmen", "tabDiktat.undo", undefined, "undo_command", (s) => postProcessOn(s) && has(s, "undo_command")),
        { id: "diktat.kuerzel.zuruecksetzen", titleKey: "tabDiktat.reset", hintKey: "tabDiktat.resetHint", keywords: ["tabDiktat.groups.shortcuts"], Row: ResetRow },
      ],
    },
    {
      id: "diktat.mikrofon",
      titleKey: "tabDiktat.groups.microphone",
      rows: [
        { id: "diktat.mikrofon.mikrofon", titleKey: "tabDiktat.microphone", keywords: ["tabDiktat.micDialog.title", "tabDiktat.micSystemDefault"], Row: MicrophoneRow },
        { id: "diktat.mikrofon.pegel", titleKey: "tabDiktat.level", hintKey: "tabDiktat.levelHint", when: () => diktatShared.getState().levelReadable !== false, Row: LevelRow },
        { id: "diktat.mikrofon.pruefen", titleKey: "tabDiktat.check", hintKey: "tabDiktat.checkHint", Row: CheckRow },
        { id: "diktat.mikrofon.medien", titleKey: "tabDiktat.muteMedia", hintKey: "tabDiktat.muteMediaHint",
          Row: (p) => <SwitchRow {...p} titleKey="tabDiktat.muteMedia" hintKey="tabDiktat.muteMediaHint" setting="mute_while_recording" fallback={false} /> },
        { id: "diktat.mikrofon.rohaufnahme", titleKey: "tabDiktat.rawCapture", hintKey: "tabDiktat.rawCaptureHint",
          Row: (p) => <SwitchRow {...p} titleKey="tabDiktat.rawCapture" hintKey="tabDiktat.rawCaptureHint" setting="raw_capture_enabled" fallback={false} /> },
      ],
    },
    {
      id: "diktat.sprache",
      titleKey: "tabDiktat.groups.language",
      rows: [{ id: "diktat.sprache.sprache", titleKey: "tabDiktat.language", hintKey: "tabDiktat.languageHint", keywords: ["tabDiktat.languagesDialog.title"],
        when: languageRowVisible, Row: LanguageRow }],
    },
  ],
};

export { checkMicrophoneLevelOnce };
