// The crash-report dialog: shown while a report waits and the user chose to
// be asked; always the first report of the list.
import { useEffect } from "preact/hooks";
import type { CrashReport } from "../../bindings";
import { Knopf, Schalter, SchlichterDialog } from "../../components";
import { currentLanguage, listen, t } from "../../lib/runtime";
import { useSettings } from "../stores/settings";
import { useStore } from "../stores/use-store";
import { crashState, type CrashState } from "./crash-reports";
import { useTurn } from "./turns";
import { dateFormat } from "../../lib/formatters";

const whole = (s: CrashState) => s;

export function reportTime(at: string): string {
  const time = new Date(at);
  if (Number.isNaN(time.getTime())) return at;
  return dateFormat(currentLanguage(), { dateStyle: "medium", timeStyle: "short" }).format(time);
}

export function detailLines(report: CrashReport): string {
  const lines = [
    `${t("crash.detail.at")}: ${reportTime(report.at)}`,
    `${t("crash.detail.version")}: ${report.app_version}`,
    ...(report.thread ? [`${t("crash.detail.thread")}: ${report.thread}`] : []),
    ...(report.location ? [`${t("crash.detail.location")}: ${report.location}`] : []),
  ];
  return `${lines.join("\n")}\n\n${report.message}`;
}

export function CrashDialog() {
  const { settings, isLoading } = useSettings();
  const { reports, always, busy, loaded, load, setAlways, send, skip } = useStore(crashState, whole);
  useEffect(() => {
    void load();
    const subscribed = listen("crash-report-pending", () => void crashState.getState().load()).catch(() => () => {});
    return () => void subscribed.then((unlisten) => unlisten());
  }, []);
  const report = reports[0];
  const wanted = !isLoading && settings?.crash_reports === "ask" && report !== undefined;
  const turn = useTurn("crash", wanted, loaded || (!isLoading && settings?.crash_reports !== "ask"));
  if (!turn || !report) return null;
  return (
    <SchlichterDialog dismissible={false} title={t("crash.title")} description={t(`crash.kind.${report.kind}`)}
      footer={<>
        <label class="absturz-schalter"><Schalter checked={always} disabled={busy} label={t("crash.always")} onChange={setAlways} />{t("crash.always")}</label>
        <div class="knopfgruppe">
          {reports.length > 1 && <span class="einstellungen-lokal absturz-mehr">{t("crash.remaining", { count: reports.length - 1 })}</span>}
          <Knopf disabled={busy} onClick={() => void skip()}>{t("crash.skip")}</Knopf>
          <Knopf variant="voll" disabled={busy} onClick={() => void send()}>{t("crash.send")}</Knopf>
        </div>
      </>}>
      <p class="absturz-text">{t("crash.contains")}</p>
      <details>
        <summary>{t("crash.details")}</summary>
        <pre class="absturz-details">{detailLines(report)}</pre>
      </details>
    </SchlichterDialog>
  );
}
