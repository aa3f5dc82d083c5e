// The sidebar's version foot: the version with its small menu (update check
// and licences), and the mark of a found update.
import { useRef, useState } from "preact/hooks";
import { Aktionsmenue } from "../../components";
import { t } from "../../lib/runtime";
import { useAppVersion } from "../app-version";
import { toast } from "../toasts";
import { openLicences } from "./LicenceDialog";
import { updaterStore, useUpdater, type UpdaterState } from "./updater";

const footState = (s: UpdaterState) => (s.found ? "found" : s.flow.step === "checking" ? "checking" : "none");

// The answer to a check the user started from the menu.
export async function checkFromMenu() {
  const result = await updaterStore.getState().check();
  if (result === "current") toast(t("notice.updateNoneTitle"), { description: t("notice.updateNoneBody") });
  else if (result === "noPlatform") toast(t("notice.updateNoneTitle"), { description: t("notice.updateNoPlatformBody") });
  else if (result === "error") toast.error(t("notice.updateCheckFailedTitle"), { description: t("notice.updateCheckFailedBody") });
}

export function VersionFoot() {
  const version = useAppVersion();
  const state = useUpdater(footState);
  const [menuOpen, setMenuOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  return (
    <div class="versionsfuss">
      {version && (
        <button ref={button} type="button" class="versionsfuss-knopf" aria-expanded={menuOpen} onClick={() => setMenuOpen(!menuOpen)}>
          {t("shell.version", { version })}
        </button>
      )}
      {state === "found" && (
        <button type="button" class="update-pille" onClick={() => void updaterStore.getState().show()}><span>{t("shell.update.available")}</span></button>
      )}
      {state === "checking" && <span>{t("tabUeber.update.sucht")}</span>}
      {menuOpen && button.current && (
        <Aktionsmenue anchor={button.current} label={t("shell.update.menu")} width={220} align="start" onClose={() => setMenuOpen(false)} items={[
          { label: t("tabUeber.update.zeile"), disabled: state === "checking", onClick: () => void checkFromMenu() },
          { label: t("tabUeber.lizenzen.zeile"), onClick: () => void openLicences() },
        ]} />
      )}
    </div>
  );
}
