// Placeholder until the version foot with its update mark and menu is
// built: the application version at the foot of the sidebar.
import { t } from "../../lib/runtime";
import { useAppVersion } from "../app-version";

export function VersionFoot() {
  const version = useAppVersion();
  return <div class="versionsfuss">{version ? t("shell.version", { version }) : null}</div>;
}
