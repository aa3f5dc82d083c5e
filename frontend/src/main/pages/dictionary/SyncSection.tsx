// "Sync and learning": the personal synchronisation with its consent dialog
// and the switch for learning from corrections.
import { useState } from "preact/hooks";
import { Abschnittskopf, Dialog, Karte, Knopf, Schalter, Zeile } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import type { SettingsStore } from "../../stores/settings";
import { toast } from "../../toasts";
import { lastSyncText, syncErrorText, syncResultText } from "./texts";

export function SyncSection({ store }: { store: SettingsStore }) {
  const [running, setRunning] = useState(false);
  const [asking, setAsking] = useState(false);
  const enabled = store.settings?.dictionary_sync_enabled ?? false;
  const learning = store.settings?.correction_learning_enabled ?? false;

  const run = async (action: () => Promise<void>) => {
    setRunning(true);
    try {
      await action();
    } finally {
      setRunning(false);
      await store.refreshSettings();
    }
  };
  const turnOn = () => run(async () => {
    try {
      const answer = await commands.setDictionarySync(true);
      if (answer.status === "ok") toast.success(syncResultText("dictionary.sync", answer.data));
      else toast.error(syncErrorText(answer.error));
    } catch (e) {
      console.error("Failed to turn on dictionary sync:", e);
      toast.error(syncErrorText("unreachable"));
    }
  });
  const turnOff = () => run(async () => {
    try {
      const answer = await commands.setDictionarySync(false);
      if (answer.status === "ok") return;
      console.error("Failed to turn off dictionary sync:", answer.error);
    } catch (e) {
      console.error("Failed to turn off dictionary sync:", e);
    }
    toast(t("dictionary.sync.errorForget"));
  });
  const syncNow = () => run(async () => {
    try {
      const answer = await commands.syncDictionaryNow();
      if (answer.status === "ok") toast.success(syncResultText("dictionary.sync", answer.data));
      else toast.error(syncErrorText(answer.error));
    } catch (e) {
      console.error("Failed to sync the dictionary:", e);
      toast.error(syncErrorText("unreachable"));
    }
  });

  return (
    <section>
      <Abschnittskopf title={t("dictionary.sync.section")} />
      <Karte>
        <Zeile first title={t("dictionary.sync.title")}
          hint={running ? t("dictionary.sync.syncing") : lastSyncText(store.settings?.dictionary_sync_since)}
          control={<>
            {enabled && <Knopf disabled={running} onClick={() => void syncNow()}>{t("dictionary.sync.syncNow")}</Knopf>}
            <Schalter checked={enabled} label={t("dictionary.sync.title")} disabled={running}
              onChange={(next) => (next ? setAsking(true) : void turnOff())} />
          </>} />
        <Zeile title={t("dictionary.learning.title")} hint={t("dictionary.learning.hint")}
          control={<Schalter checked={learning} label={t("dictionary.learning.title")} disabled={store.isUpdatingKey("correction_learning_enabled")}
            onChange={(next) => void store.updateSetting("correction_learning_enabled", next).catch(() => {})} />} />
      </Karte>
      <Dialog open={asking} onClose={() => setAsking(false)} title={t("dictionary.sync.panelTitle")}
        footerRight={<>
          <Knopf onClick={() => setAsking(false)}>{t("dictionary.sync.panelCancel")}</Knopf>
          <Knopf variant="voll" onClick={() => { setAsking(false); void turnOn(); }}>{t("dictionary.sync.panelConfirm")}</Knopf>
        </>}>
        <p class="wb-dialog-text">{t("dictionary.sync.panelBody")}</p>
      </Dialog>
    </section>
  );
}
