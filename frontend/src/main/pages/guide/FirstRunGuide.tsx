// Placeholder until the guide is built: its heading only.
import { Seitenkopf } from "../../../components";
import { t } from "../../../lib/runtime";

export type FirstRunGuideProps = {
  // The device may dictate now (the account step signed in).
  onSignedIn: () => void;
  // The guide reached its dictation step: the dictation services may start.
  onDictationReady: () => void;
  // The guide is done: the application shows.
  onFinished: () => void;
};

export function FirstRunGuide(_: FirstRunGuideProps) {
  return (
    <main class="bildschirm">
      <Seitenkopf title={t("einrichtung.konto.titel")} />
    </main>
  );
}
