// The guide's dictation step: the hotkey, a field to try it in, and the
// way to change the hotkey.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Icon, Knopf, Taste } from "../../../components";
import { formatKeyLabels, t } from "../../../lib/runtime";
import { KeyCaptureDialog } from "../../shortcut-capture/ShortcutCapture";
import { DesktopHotkeyNote, useShortcutStatus } from "../../shortcut-capture/desktop-hotkeys";
import { useSettings } from "../../stores/settings";
import { GuideFrame } from "./GuideFrame";
import { dictationBinding } from "./steps";

export function DictationStep({ stepBar, onBack, onNext }: { stepBar: ComponentChildren; onBack: () => void; onNext: () => void }) {
  const settings = useSettings();
  const [trial, setTrial] = useState("");
  const [capturing, setCapturing] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const binding = dictationBinding(settings.settings);
  const keys = formatKeyLabels(binding.combination, t);
  const status = useShortcutStatus();

  useEffect(() => field.current?.focus(), []);

  const title = keys.length ? (
    <span class="halten">
      {t("home.holdPrefix")} {keys.map((label, i) => <Taste key={`${i}-${label}`} text={label} size="gross" />)} {t("home.holdSuffix")}
    </span>
  ) : t("home.noShortcut");
  const closeCapture = () => {
    setCapturing(false);
    requestAnimationFrame(() => field.current?.focus());
  };
  return (
    <GuideFrame stepBar={stepBar} title={title} text={t("einrichtung.diktieren.loslassen")}
      footerLeft={<button type="button" class="textknopf" onClick={onBack}><Icon name="chevronLeft" size={16} />{t("einrichtung.zurueck")}</button>}
      footerRight={trial.trim()
        ? <Knopf size={40} variant="voll" onClick={onNext}>{t("einrichtung.weiter")}</Knopf>
        : <button type="button" class="textknopf" onClick={onNext}>{t("einrichtung.diktieren.ueberspringen")}</button>}>
      <textarea ref={field} class="textfeld probefeld" spellcheck={false} aria-label={t("einrichtung.diktieren.feld")}
        placeholder={t("einrichtung.diktieren.platzhalter")} value={trial} onInput={(ev) => setTrial((ev.currentTarget as HTMLTextAreaElement).value)} />
      <DesktopHotkeyNote mechanism={status?.mechanism} binding={binding.combination} />
      <div><Knopf onClick={() => setCapturing(true)}>{t("einrichtung.diktieren.kuerzelAendern")}</Knopf></div>
      {capturing && <KeyCaptureDialog bindingId={binding.id} title={t("tabDiktat.dictate")} current={binding.combination} onClose={closeCapture} />}
    </GuideFrame>
  );
}
