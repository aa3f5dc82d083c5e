// What's New: the newest release note this build carries that the user has
// not seen yet, once after an update.
import { useEffect, useRef, useState } from "preact/hooks";
import { Dialog } from "../../components";
import { t } from "../../lib/runtime";
import { appVersion } from "../app-version";
import { settingsStore, useSettings } from "../stores/settings";
import { pickReleaseNote, releaseNotes, type ReleaseNote } from "./release-notes";
import { ReleaseNoteMarkdown } from "./ReleaseNoteMarkdown";

export function WhatsNewDialog({ notes = releaseNotes }: { notes?: ReleaseNote[] }) {
  const { settings, isLoading } = useSettings();
  const [note, setNote] = useState<ReleaseNote | null>(null);
  const dismissed = useRef<string | null>(null);
  useEffect(() => {
    if (isLoading || !settings || settings.show_whats_new_on_update !== true) return;
    let live = true;
    appVersion().then(
      (version) => {
        const picked = version ? pickReleaseNote(notes, version, settings.whats_new_last_seen_version) : null;
        if (live) setNote(picked && picked.version !== dismissed.current ? picked : null);
      },
      (e) => console.error("Failed to load release notes:", e),
    );
    return () => {
      live = false;
    };
  }, [settings, isLoading]);
  if (!note) return null;
  const close = () => {
    dismissed.current = note.version;
    setNote(null);
    settingsStore.getState().updateSetting("whats_new_last_seen_version", note.version).catch(() => {});
  };
  return (
    <Dialog open onClose={close} closeLabel={t("common.close")} title={t("whatsNew.title", { version: note.version })}>
      <ReleaseNoteMarkdown markdown={note.markdown} />
    </Dialog>
  );
}
