// The update dialog: the found version with its notes, then the download's
// progress and the installation, which cannot be interrupted.
import { Dialog, Fortschritt, Knopf, formatNumber } from "../../components";
import { t } from "../../lib/runtime";
import { noteBlocks } from "./release-notes";
import { useTurn } from "./turns";
import { updaterStore, useUpdater, type UpdateFlow } from "./updater";

const flowOf = (s: { flow: UpdateFlow }) => s.flow;

export function UpdateDialog() {
  const flow = useUpdater(flowOf);
  const turn = useTurn("update", flow.step === "available" || flow.step === "downloading" || flow.step === "installing");
  if (!turn || (flow.step !== "available" && flow.step !== "downloading" && flow.step !== "installing")) return null;
  const { found } = flow;
  const blocks = noteBlocks(found.notes);
  const available = flow.step === "available";
  const later = () => {
    if (updaterStore.getState().flow.step === "available") updaterStore.getState().later();
  };
  return (
    <Dialog open width={520} dismissible={available} onClose={later} title={t("tabUeber.update.titel", { version: found.version })}
      subtitle={blocks.length ? t("tabUeber.update.neu") : undefined}
      footerRight={available && <>
        <Knopf onClick={later}>{t("tabUeber.update.spaeter")}</Knopf>
        <Knopf variant="voll" onClick={() => void updaterStore.getState().install(found)}>{t("tabUeber.update.installieren")}</Knopf>
      </>}>
      <div class="update-notizen">
        {blocks.map((block, i) => block.kind === "paragraph"
          ? <p key={i}>{block.text}</p>
          : <ul key={i}>{block.items.map((item, j) => <li key={j}>{item}</li>)}</ul>)}
      </div>
      {flow.step === "downloading" && (
        <div class="update-fortschritt">
          <Fortschritt fraction={(flow.percent ?? 0) / 100} width={472} />
          <p>{t("tabUeber.update.laedt", { percent: formatNumber(flow.percent ?? 0) })}</p>
        </div>
      )}
      <p class="einstellungen-lokal">{t(flow.step === "installing" ? "tabUeber.update.wirdInstalliert" : "tabUeber.update.neustart")}</p>
    </Dialog>
  );
}
