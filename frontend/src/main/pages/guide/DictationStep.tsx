// The guide's dictation step: the hotkey, a field to try it in, and the
// way to change the hotkey.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Icon, Knopf } from "../../../components";
import { t } from "../../../lib/runtime";
import { KeyCaptureDialog } from "../../shortcut-capture/ShortcutCapture";
import { DesktopHotkeyNote, useShortcutStatus } from "../../shortcut-capture/desktop-hotkeys";
import { useSettings } from "../../stores/settings";
import { HoldLine, useDictationHint } from "../home/HoldLine";
import { GuideFrame } from "./GuideFrame";
import { dictationBinding } from "./steps";

export function DictationStep({ stepBar, onBack, onNext }: { stepBar: ComponentChildren; onBack: () => void; onNext: () => void }) {
  const settings = useSettings();
  const [trial, setTrial] = useState("");
  const [capturing, setCapturing] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const binding = dictationBinding(settings.settings);
  const status = useShortcutStatus();
  const hint = useDictationHint(binding.combination);

  useEffect(() => field.current?.focus(), []);

  const title = <HoldLine hint={hint} prefix={t("home.holdPrefix")} suffix={t("home.holdSuffix")} size="gross" noShortcut={t("home.noShortcut")} />;
  const tapped = hint.kind === "tap" || hint.kind === "customShortcut";
  // Where sway's configuration binds the key already, its lines for the
  // settings' shortcut would only confuse.
  const boundBySway = status?.mechanism === "compositor_bindings" && !!status.desktop_binding?.keys;
  const closeCapture = () => {
    setCapturing(false);
    requestAnimationFrame(() => field.current?.focus());
  };
  return (
    <GuideFrame stepBar={stepBar} title={title} text={t(tapped ? "einrichtung.diktieren.nochmalTippen" : "einrichtung.diktieren.loslassen")}
      footerLeft={<button type="button" class="textknopf" onClick={onBack}><Icon name="chevronLeft" size={16} />{t("einrichtung.zurueck")}</button>}
      footerRight={trial.trim()
        ? <Knopf size={40} variant="voll" onClick={onNext}>{t("einrichtung.weiter")}</Knopf>
        : <button type="button" class="textknopf" onClick={onNext}>{t("einrichtung.diktieren.ueberspringen")}</button>}>
      <textarea ref={field} class="textfeld probefeld" spellcheck={false} aria-label={t("einrichtung.diktieren.feld")}
        placeholder={t("einrichtung.diktieren.platzhalter")} value={trial} onInput={(ev) => setTrial((ev.currentTarget as HTMLTextAreaElement).value)} />
      {!boundBySway && <DesktopHotkeyNote mechanism={status?.mechanism} binding={binding.combination} />}
      <div><Knopf onClick={() => setCapturing(true)}>{t("einrichtung.diktieren.kuerzelAendern")}</Knopf></div>
      {capturing && <KeyCaptureDialog bindingId={binding.id} title={t("tabDiktat.dictate")} current={binding.combination} onClose={closeCapture} />}
    </GuideFrame>
  );
}
