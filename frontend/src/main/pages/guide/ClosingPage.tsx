// The guide's closing page: what was set up, log-on start, and "Done".
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Karte, Knopf, Schalter, Zeile } from "../../../components";
import { commands, osKind, t } from "../../../lib/runtime";
import { ShortcutChip } from "../../shortcut-capture/ShortcutCapture";
import { settingsStore, useSettings } from "../../stores/settings";
import { GuideFrame } from "./GuideFrame";
import { dictationBinding, type RecognitionChoice } from "./steps";

export type ClosingPageProps = { stepBar: ComponentChildren; choice: RecognitionChoice; onFinished: () => void };

export function ClosingPage({ stepBar, choice, onFinished }: ClosingPageProps) {
  const settings = useSettings();
  const [email, setEmail] = useState<string | null>(null);
  const [device, setDevice] = useState<string | null | undefined>(undefined);
  const [autostart, setAutostart] = useState(true);
  const [working, setWorking] = useState(false);

  useEffect(() => {
    commands.accountStatus().then(
      (answer) => (answer.status === "ok" ? setEmail(answer.data.email) : console.error("Failed to read the account status:", answer.error)),
      (e) => console.error("Failed to read the account status:", e),
    );
    commands.getActiveMicrophone().then(
      (answer) => setDevice(answer.status === "ok" ? answer.data.device : null),
      () => setDevice(null),
    );
  }, []);

  const done = async () => {
    setWorking(true);
    const store = settingsStore.getState();
    if (autostart !== (store.getSetting("autostart_enabled") ?? false)) {
      try {
        await store.updateSetting("autostart_enabled", autostart);
      } catch (e) {
        console.error("Failed to set the autostart:", e);
      }
    }
    try {
      const answer = await commands.finishOnboarding();
      if (answer.status === "error") console.error("Failed to finish the first run:", answer.error);
    } catch (e) {
      console.error("Failed to finish the first run:", e);
    }
    onFinished();
  };

  const binding = dictationBinding(settings.settings);
  const os = osKind();
  return (
    <GuideFrame stepBar={stepBar} title={t("einrichtung.fertig.titel")}
      footerRight={<Knopf size={40} variant="voll" disabled={working} onClick={() => void done()}>{t("einrichtung.fertig.fertig")}</Knopf>}>
      <Karte>
        <Zeile first title={t("einrichtung.schritte.konto")} hint={email ?? undefined} />
        <Zeile title={t("einrichtung.schritte.mikrofon")} hint={device === undefined ? undefined : device ?? t("einrichtung.mikrofon.keinGeraet")} />
        <Zeile title={t("einrichtung.schritte.erkennung")} hint={t(choice === "server" ? "einrichtung.erkennung.server" : "einrichtung.erkennung.lokal")} />
        <Zeile title={t("einrichtung.schritte.diktieren")} control={binding.combination ? <ShortcutChip combination={binding.combination} /> : undefined} />
        <Zeile title={t("tabApp.autostart")} hint={t("tabApp.autostartHint")} control={<Schalter checked={autostart} onChange={setAutostart} label={t("tabApp.autostart")} />} />
      </Karte>
      <p class="einrichtung-notiz">{t(`einrichtung.fertig.schliessen.${os === "unknown" ? "windows" : os}`)}</p>
    </GuideFrame>
  );
}
