// Placeholder until the guide is built: the guide's microphone-access step,
// shown alone by the start-up access check while access is refused.
import { Seitenkopf } from "../../../components";
import { t } from "../../../lib/runtime";

export type MicrophoneAccessStepProps = {
  // Access is given: the application shows.
  onGranted: () => void;
};

export function MicrophoneAccessStep(_: MicrophoneAccessStepProps) {
  return (
    <main class="bildschirm">
      <Seitenkopf title={t("einrichtung.schritte.mikrofonzugriff")} />
    </main>
  );
}
