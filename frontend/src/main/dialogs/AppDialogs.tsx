// The application frame's dialogs: update, What's New, crash report and
// licences. The frame draws them only while the application fills the
// window, never over the guide or the sign-in screen, and one at a time
// (see turns.ts).
import { useEffect } from "preact/hooks";
import { checkMicrophoneLevelOnce } from "../pages/settings/diktat-state";
import { CrashDialog } from "./CrashDialog";
import { LicenceDialog } from "./LicenceDialog";
import { UpdateDialog } from "./UpdateDialog";
import { updaterStore } from "./updater";
import { WhatsNewDialog } from "./WhatsNewDialog";
import "./dialogs.css";

export function AppDialogs() {
  useEffect(() => {
    // Whether the microphone level can be read decides the Level row from
    // the first time the settings show.
    void checkMicrophoneLevelOnce();
    return updaterStore.getState().init();
  }, []);
  return (
    <>
      <UpdateDialog />
      <WhatsNewDialog />
      <CrashDialog />
      <LicenceDialog />
    </>
  );
}
