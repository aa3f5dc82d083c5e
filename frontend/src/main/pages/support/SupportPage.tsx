// Placeholder until the page is built: its heading only.
import { Seitenkopf } from "../../../components";
import { t } from "../../../lib/runtime";

export function SupportPage() {
  return <Seitenkopf title={t("support.title")} />;
}
