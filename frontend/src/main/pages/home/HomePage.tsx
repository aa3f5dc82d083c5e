// Placeholder until the page is built: its heading only.
import { Seitenkopf } from "../../../components";
import { t } from "../../../lib/runtime";

export function HomePage() {
  return <Seitenkopf title={t("shell.nav.home")} />;
}
