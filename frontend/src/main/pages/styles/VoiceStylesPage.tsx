// Placeholder until the page is built: its heading only.
import { Seitenkopf } from "../../../components";
import { t } from "../../../lib/runtime";

export function VoiceStylesPage() {
  return <Seitenkopf title={t("voiceStyles.title")} />;
}
