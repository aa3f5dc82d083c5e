// The first page: the dictation shortcut, the no-microphone warning, the
// week's figures and the five newest dictations.
import { useEffect, useRef, useState } from "preact/hooks";
import type { DictationStats, HistoryEntry } from "../../../bindings";
import { Knopf, Leerkarte, Warnhinweis, formatNumber } from "../../../components";
import { dateFormat } from "../../../lib/formatters";
import { commands, currentLanguage, listenTo, t } from "../../../lib/runtime";
import { pollWhileVisible } from "../../../lib/visible-poll";
import { navigationStore } from "../../stores/navigation";
import { isRankTier, rankStore, useRank } from "../../stores/rank";
import { monthOfKey } from "../statistics/calc";
import { longMonth, shortWeekday } from "../statistics/format";
import { shownText } from "../history/entries";
import { barHeights, lastWeek, weekFigures } from "./figures";
import { HoldLine, PlaceholderRows, SwayLines, useDictationHint } from "./HoldLine";
import "./home.css";

export const MICROPHONE_POLL_MS = 10_000;
const COPIED_MS = 2000;

async function loadStart(setStats: (s: DictationStats) => void, setRecent: (e: HistoryEntry[]) => void, failure: string) {
  try {
    const [stats, recent] = await Promise.all([commands.getDictationStats(), commands.getHistoryEntries(null, 5)]);
    if (stats.status === "ok") setStats(stats.data);
    if (recent.status === "ok") setRecent(recent.data.entries);
  } catch (e) {
    console.error(failure, e);
  }
}

function useNoMicrophone(): boolean {
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () =>
      commands.getActiveMicrophone().then(
        (answer) => { if (live && answer.status === "ok") setMissing(answer.data.device === null); },
        (e) => console.error("Failed to read the active microphone:", e),
      );
    const stop = pollWhileVisible(() => void read(), MICROPHONE_POLL_MS);
    return () => { live = false; stop(); };
  }, []);
  return missing;
}

function Bars({ values, days }: { values: number[]; days: number[] }) {
  const heights = barHeights(values);
  const lang = currentLanguage();
  return (
    <div class="tagesbalken" aria-hidden="true">
      {heights.map((h, i) => (
        <span key={i} class={i === heights.length - 1 ? "tagesbalken-balken heute" : "tagesbalken-balken"} style={{ height: `${h}px` }}
          title={t("home.dayTitle", { day: shortWeekday(lang, days[i]!), value: formatNumber(values[i]!) })} />
      ))}
    </div>
  );
}

function Figure({ value, label, bars, days, extra }: { value: number; label: string; bars?: number[]; days: number[]; extra?: string }) {
  return (
    <div class="kennzahl">
      <div class="kennzahl-wert">{formatNumber(value)}</div>
      <div class="kennzahl-label">{label}</div>
      {extra && <div class="kennzahl-extra">{extra}</div>}
      {bars && <Bars values={bars} days={days} />}
    </div>
  );
}

function RankFigure() {
  const status = useRank((s) => s.status);
  if (!status || !isRankTier(status.tier)) return null;
  const month = monthOfKey(status.month);
  return (
    <div class="kennzahl">
      <div class="kennzahl-wert">{t(`home.rank.${status.tier}`)}</div>
      <div class="kennzahl-label">{t("home.rankLabel")}</div>
      {month && <div class="kennzahl-extra">{t("home.rankMonth", { month: longMonth(currentLanguage(), month) })}</div>}
    </div>
  );
}

function WeekFigures({ stats }: { stats: DictationStats }) {
  const week = lastWeek(stats);
  const figures = weekFigures(week);
  const days = week.map((d) => d.day_start);
  return (
    <div class="kennzahlen" data-testid="week-figures">
      <Figure value={figures.words} label={t("home.wordsThisWeek")} bars={figures.wordBars} days={days} />
      <Figure value={figures.dictations} label={t("home.dictations")} bars={figures.dictationBars} days={days} />
      {"perMinute" in figures.rate
        ? <Figure value={figures.rate.perMinute} label={t("home.wordsPerMinute")} bars={figures.rate.bars} days={days} />
        : <Figure value={figures.rate.perDictation} label={t("home.wordsPerDictation")} days={days} />}
      <RankFigure />
    </div>
  );
}

const clock = (timestamp: number) =>
  dateFormat(currentLanguage(), { hour: "2-digit", minute: "2-digit" }).format(new Date(timestamp * 1000));

function RecentRow({ entry, copied, onCopy }: { entry: HistoryEntry; copied: boolean; onCopy: (text: string) => void }) {
  const text = shownText(entry);
  const blank = text.trim() === "";
  return (
    <div class={blank ? "zuletzt-zeile" : "zuletzt-zeile kopierbar"} tabIndex={0} data-entry={entry.id}
      onKeyDown={(e) => { if (e.key === "Enter" && !blank) { e.preventDefault(); onCopy(text); } }}>
      <span class={blank ? "zuletzt-text leer" : "zuletzt-text"} title={blank ? undefined : text}>{blank ? t("home.noText") : text}</span>
      <span class="zuletzt-rechts">
        {copied ? <span class="zuletzt-kopiert">{t("home.copied")}</span> : (
          <>
            <span class="zuletzt-zeit">{clock(entry.timestamp)}{entry.app_context ? ` · ${entry.app_context}` : ""}</span>
            {!blank && <Knopf size={28} class="zuletzt-kopieren" tabIndex={-1} onClick={() => onCopy(text)}>{t("home.copy")}</Knopf>}
          </>
        )}
      </span>
    </div>
  );
}

function Recent({ entries }: { entries: HistoryEntry[] }) {
  const [copiedId, setCopiedId] = useState<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = (id: number, text: string) => {
    navigator.clipboard.writeText(text).then(
      () => {
        clearTimeout(timer.current);
        setCopiedId(id);
        timer.current = setTimeout(() => setCopiedId(null), COPIED_MS);
      },
      (e) => console.error("Failed to copy to clipboard:", e),
    );
  };
  const hint = useDictationHint();
  if (entries.length === 0) {
    return (
      <Leerkarte title={t("home.emptyTitle")} tasten
        text={<HoldLine hint={hint} prefix={t("home.holdPrefix")} suffix={t("home.holdSuffix")} size="normal" noShortcut={t("home.noShortcut")} />}
        below={<PlaceholderRows />} />
    );
  }
  return (
    <div class="karte">
      {entries.map((entry) => <RecentRow key={entry.id} entry={entry} copied={copiedId === entry.id} onCopy={(text) => copy(entry.id, text)} />)}
    </div>
  );
}

export function HomePage() {
  const [stats, setStats] = useState<DictationStats | null>(null);
  const [recent, setRecent] = useState<HistoryEntry[] | null>(null);
  const noMicrophone = useNoMicrophone();

  useEffect(() => {
    let live = true;
    const keep = <T,>(set: (v: T) => void) => (v: T) => { if (live) set(v); };
    void loadStart(keep(setStats), keep(setRecent), "Failed to load the start screen:");
    const stop = listenTo("history-update-payload", () => {
      void loadStart(keep(setStats), keep(setRecent), "Failed to refresh the start screen:");
    });
    void rankStore.getState().load();
    return () => { live = false; void stop.then((unlisten) => unlisten()); };
  }, []);

  const navigation = navigationStore.getState();
  const hint = useDictationHint();
  return (
    <div class="seite startseite">
      <header class="start-kopf">
        <h1 class="start-titel">
          <HoldLine hint={hint} prefix={t("home.holdPrefix")} suffix={t("home.holdSuffix")} size="gross" noShortcut={t("home.noShortcut")} />
        </h1>
        <Knopf onClick={() => navigation.setActiveView("stats")}>{t("home.openStats")}</Knopf>
      </header>
      <SwayLines hint={hint} />
      {noMicrophone && (
        <Warnhinweis title={t("notice.noInputDeviceTitle")} text={t("notice.noInputDevice")}
          action={{ label: t("notice.checkMicrophone"), onClick: () => navigation.requestMicDoctor() }} />
      )}
      {stats && <WeekFigures stats={stats} />}
      <section class="zuletzt">
        <div class="abschnittskopf">
          <h2 class="abschnittskopf-titel">{t("home.recentTitle")}</h2>
          <Knopf onClick={() => navigation.setActiveView("history")}>{t("home.openHistory")}</Knopf>
        </div>
        {recent && <Recent entries={recent} />}
      </section>
    </div>
  );
}
