// The guide's recognition step: hosted or on this device, and for the
// device the tier picker.
import type { ComponentChildren } from "preact";
import { useRef, useState } from "preact/hooks";
import type { TierOption } from "../../../bindings";
import { Icon, Karte, Knopf, Marke } from "../../../components";
import { t } from "../../../lib/runtime";
import { useSettings } from "../../stores/settings";
import { TierPicker } from "../../tier-picker/TierPicker";
import { chooseHostedRecognition } from "../../tier-picker/tiers";
import { GuideFrame } from "./GuideFrame";
import type { RecognitionChoice } from "./steps";

const CHOICES: RecognitionChoice[] = ["server", "lokal"];
const e = (key: string) => t(`einrichtung.erkennung.${key}`);

// Down and right go forward, up and left back, wrapping at the ends.
export function steppedChoice(current: RecognitionChoice, key: string): RecognitionChoice | null {
  const step = key === "ArrowDown" || key === "ArrowRight" ? 1 : key === "ArrowUp" || key === "ArrowLeft" ? -1 : 0;
  if (!step) return null;
  return CHOICES[(CHOICES.indexOf(current) + step + CHOICES.length) % CHOICES.length];
}

function ChoiceCards({ choice, onChoose }: { choice: RecognitionChoice; onChoose: (c: RecognitionChoice) => void }) {
  const settings = useSettings();
  const cards = useRef<Record<string, HTMLDivElement | null>>({});
  const onKey = (ev: KeyboardEvent) => {
    const next = steppedChoice(choice, ev.key);
    if (!next) return;
    ev.preventDefault();
    onChoose(next);
    cards.current[next]?.focus();
  };
  const lines: Record<RecognitionChoice, string[]> = {
    server: [e("serverAufnahme")],
    lokal: [e("lokalAudio"), e("lokalVerworfen"), settings.getSetting("post_process_enabled") !== false ? e("lokalTextGeht") : e("lokalNichtsGeht"), e("lokalLaden")],
  };
  return (
    <Karte>
      <div role="radiogroup" aria-label={e("titel")} class="wahlkarten" onKeyDown={onKey}>
        {CHOICES.map((c) => (
          <div key={c} ref={(el) => { cards.current[c] = el; }} role="radio" aria-checked={choice === c} tabIndex={choice === c ? 0 : -1}
            class={choice === c ? "wahlkarte gewaehlt" : "wahlkarte"} onClick={() => onChoose(c)}>
            <span class="wahlkarte-marke" aria-hidden="true" />
            <div>
              <div class="wahlkarte-titel">{e(c)}{c === "server" && <Marke tone="accent">{e("empfohlen")}</Marke>}</div>
              {lines[c].map((line) => <p key={line} class="wahlkarte-zeile">{line}</p>)}
            </div>
          </div>
        ))}
      </div>
    </Karte>
  );
}

export type RecognitionStepProps = {
  stepBar: ComponentChildren;
  choice: RecognitionChoice;
  onChoose: (choice: RecognitionChoice) => void;
  onNext: () => void;
};

export function RecognitionStep({ stepBar, choice, onChoose, onNext }: RecognitionStepProps) {
  const [phase, setPhase] = useState<"frage" | "stufe">("frage");
  const [saving, setSaving] = useState(false);
  const [tiers, setTiers] = useState<TierOption[] | null>(null);

  const next = async () => {
    if (choice === "lokal") return setPhase("stufe");
    setSaving(true);
    const answer = await chooseHostedRecognition();
    setSaving(false);
    if (answer.status === "error") console.error("Failed to set the recognition mode:", answer.error);
    else onNext();
  };

  if (phase === "frage") {
    return (
      <GuideFrame stepBar={stepBar} title={e("titel")} text={e("text")}
        footerRight={<Knopf size={40} variant="voll" disabled={saving} onClick={() => void next()}>{t("einrichtung.weiter")}</Knopf>}>
        <ChoiceCards choice={choice} onChoose={onChoose} />
      </GuideFrame>
    );
  }
  const ready = tiers?.some((o) => o.downloading || o.active) ?? false;
  return (
    <GuideFrame stepBar={stepBar} title={e("stufeTitel")} text={e("stufeText")}
      footerLeft={<button type="button" class="textknopf" onClick={() => setPhase("frage")}><Icon name="chevronLeft" size={16} />{t("einrichtung.zurueck")}</button>}
      footerRight={ready && <Knopf size={40} variant="voll" onClick={onNext}>{t("einrichtung.weiter")}</Knopf>}>
      <TierPicker onOptions={setTiers} noteGap={24} note={(downloading) => (downloading ? e("bisGeladen") : null)} />
    </GuideFrame>
  );
}
