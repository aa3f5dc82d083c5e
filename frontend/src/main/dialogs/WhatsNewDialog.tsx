// What's New: the newest release note this build carries that the user has
// not seen yet, once after an update.
import { useEffect, useRef, useState } from "preact/hooks";
import { SchlichterDialog } from "../../components";
import { t } from "../../lib/runtime";
import { appVersion } from "../app-version";
import { settingsStore, useSettings } from "../stores/settings";
import { pickReleaseNote, releaseNotes, type ReleaseNote } from "./release-notes";
import { ReleaseNoteMarkdown } from "./ReleaseNoteMarkdown";
import { useTurn } from "./turns";

export function WhatsNewDialog({ notes = releaseNotes }: { notes?: ReleaseNote[] }) {
  const { settings, isLoading } = useSettings();
  const [note, setNote] = useState<ReleaseNote | null>(null);
  // Whether the note to show has been decided once since the page started.
  const [decided, setDecided] = useState(false);
  const dismissed = useRef<string | null>(null);
  useEffect(() => {
    if (isLoading) return;
    if (!settings || settings.show_whats_new_on_update !== true) {
      setDecided(true);
      return;
    }
    let live = true;
    appVersion().then(
      (version) => {
        const picked = version ? pickReleaseNote(notes, version, settings.whats_new_last_seen_version) : null;
        if (live) setNote(picked && picked.version !== dismissed.current ? picked : null);
      },
      (e) => console.error("Failed to load release notes:", e),
    ).finally(() => live && setDecided(true));
    return () => {
      live = false;
    };
  }, [settings, isLoading]);
  const turn = useTurn("whatsNew", note !== null, decided);
  if (!turn || !note) return null;
  const close = () => {
    dismissed.current = note.version;
    setNote(null);
    settingsStore.getState().updateSetting("whats_new_last_seen_version", note.version).catch(() => {});
  };
  return (
    <SchlichterDialog onClose={close} closeLabel={t("common.close")} title={t("whatsNew.title", { version: note.version })}>
      <ReleaseNoteMarkdown markdown={note.markdown} />
    </SchlichterDialog>
  );
}
