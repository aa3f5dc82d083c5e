// The licence notices: the models this build ships, then the software
// notices file the core reads from beside the executable (kept once read).
import { createStore } from "zustand/vanilla";
import { Dialog, Knopf } from "../../components";
import { commands, t } from "../../lib/runtime";
import { useStore } from "../stores/use-store";
import { MODEL_NOTICES, type ModelNotice } from "./model-notices";
import { ReleaseNoteMarkdown } from "./ReleaseNoteMarkdown";
import { useTurn } from "./turns";

type LicenceState = { open: boolean; notices: string | null; failed: boolean; opening: number };

export const licenceState = createStore<LicenceState>()(() => ({ open: false, notices: null, failed: false, opening: 0 }));

export async function openLicences() {
  const opening = licenceState.getState().opening + 1;
  licenceState.setState({ open: true, failed: false, opening });
  if (licenceState.getState().notices !== null) return;
  try {
    const answer = await commands.getThirdPartyNotices();
    // An answer to a dialog closed meanwhile is dropped.
    const now = licenceState.getState();
    if (!now.open || now.opening !== opening) return;
    if (answer.status === "ok") licenceState.setState({ notices: answer.data });
    else throw answer.error;
  } catch (e) {
    console.error("Failed to load third-party notices:", e);
    const now = licenceState.getState();
    if (now.open && now.opening === opening) licenceState.setState({ failed: true });
  }
}

export const closeLicences = () => licenceState.setState({ open: false });

function ModelEntry({ model }: { model: ModelNotice }) {
  return (
    <section class="lizenz-modell">
      <h4 class="lizenz-name">{model.name}</h4>
      <div class="einstellungen-lokal">{model.author} · {model.license}</div>
      <details>
        <summary>{t("tabUeber.lizenzen.lizenztext")}</summary>
        <div lang="en">
          {model.notice.map((p, i) => <p key={i}>{p}</p>)}
          <p>{t("tabUeber.lizenzen.quelle")} {model.sources.join(" · ")}</p>
          {model.licenseText && <pre class="lizenz-text">{model.licenseText}</pre>}
        </div>
      </details>
    </section>
  );
}

const whole = (s: LicenceState) => s;

export function LicenceDialog() {
  const { open, notices, failed } = useStore(licenceState, whole);
  const turn = useTurn("licences", open);
  return (
    <Dialog open={turn} width={600} onClose={closeLicences} title={t("tabUeber.lizenzen.titel")}
      footerRight={<Knopf variant="voll" onClick={closeLicences}>{t("tabUeber.lizenzen.schliessen")}</Knopf>}>
      <div class="lizenzen">
        <h3>{t("tabUeber.lizenzen.modelle")}</h3>
        {MODEL_NOTICES.map((model) => <ModelEntry key={model.key} model={model} />)}
        <h3>{t("tabUeber.lizenzen.software")}</h3>
        {/* The notices file as shipped, in English whatever the interface's language. */}
        {notices !== null ? <div lang="en"><ReleaseNoteMarkdown markdown={notices} /></div>
          : <p class="einstellungen-lokal">{t(failed ? "tabUeber.lizenzen.ladefehler" : "tabUeber.lizenzen.laedt")}</p>}
      </div>
    </Dialog>
  );
}
