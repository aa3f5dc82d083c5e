// About: the version, the update check at start, a manual check and the
// licence notices.
import { useEffect, useRef } from "preact/hooks";
import { Knopf } from "../../../components";
import { t } from "../../../lib/runtime";
import { useAppVersion } from "../../app-version";
import { openLicences } from "../../dialogs/LicenceDialog";
import { updaterStore, useUpdater, type UpdaterState } from "../../dialogs/updater";
import { useSettings } from "../../stores/settings";
import type { RowProps, SettingsTab } from "./registry";
import { PlainRow, SwitchRow } from "./rows";

function VersionRow(props: RowProps) {
  const version = useAppVersion();
  return <PlainRow {...props} titleKey="tabUeber.version.titel" control={version && <span class="einstellungen-wert">{version}</span>} />;
}

const hintKeys: Record<string, string> = {
  checking: "tabUeber.update.sucht", current: "tabUeber.update.aktuell", error: "tabUeber.update.nichtErreichbar",
  noPlatform: "tabUeber.update.keinePlattform", installError: "tabUeber.update.installationFehlgeschlagen",
};

export function updateHint(state: Pick<UpdaterState, "flow" | "known">): string {
  const key = hintKeys[state.flow.step];
  if (key) return t(key);
  if (state.known === "current") return t("tabUeber.update.aktuell");
  if (state.known) return t("tabUeber.update.titel", { version: state.known.version });
  return "\u00a0";
}

// The quiet check runs at most once per window life.
let quietCheckStarted = false;
const whole = (s: UpdaterState) => s;

function UpdateRow(props: RowProps) {
  const { settings } = useSettings();
  const updater = useUpdater(whole);
  const started = useRef(false);
  useEffect(() => {
    if (started.current || quietCheckStarted || settings?.update_checks_enabled === false || updater.known !== null) return;
    started.current = quietCheckStarted = true;
    void updaterStore.getState().checkQuietly();
  }, [settings?.update_checks_enabled]);
  return (
    <PlainRow {...props} titleKey="tabUeber.update.zeile" hint={updateHint(updater)} control={
      <Knopf disabled={updater.flow.step === "checking"} onClick={() => void updaterStore.getState().check()}>{t("tabUeber.update.pruefen")}</Knopf>
    } />
  );
}

export const ueberTab: SettingsTab = {
  id: "ueber",
  labelKey: "settings.parlavo.categories.ueber",
  groups: [{
    id: "ueber.parlavo",
    titleKey: "tabUeber.gruppen.parlavo",
    rows: [
      { id: "ueber.parlavo.version", titleKey: "tabUeber.version.titel", Row: VersionRow },
      { id: "ueber.parlavo.startpruefung", titleKey: "tabUeber.startpruefung.titel", hintKey: "tabUeber.startpruefung.hint",
        Row: (p) => <SwitchRow {...p} titleKey="tabUeber.startpruefung.titel" hintKey="tabUeber.startpruefung.hint" setting="update_checks_enabled" fallback={true} /> },
      { id: "ueber.parlavo.update", titleKey: "tabUeber.update.zeile", keywords: ["tabUeber.update.pruefen"], Row: UpdateRow },
      { id: "ueber.parlavo.lizenzen", titleKey: "tabUeber.lizenzen.zeile", hintKey: "tabUeber.lizenzen.hint",
        Row: (p) => <PlainRow {...p} titleKey="tabUeber.lizenzen.zeile" hintKey="tabUeber.lizenzen.hint"
          control={<Knopf onClick={() => void openLicences()}>{t("tabUeber.lizenzen.anzeigen")}</Knopf>} /> },
    ],
  }],
};
