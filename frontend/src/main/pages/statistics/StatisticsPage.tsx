// The month view of the kept dictations: the words with the last 14 days,
// quality figures, the monthly rank, habits and the share of each app.
import { useEffect, useMemo, useState } from "preact/hooks";
import type { DailyDictationStat, DictationStats, MonthlyDictationStat } from "../../../bindings";
import { Auswahl, Karte, Leerkarte, Seitenkopf, Tipp, formatNumber } from "../../../components";
import { commands, currentLanguage, listenTo, t } from "../../../lib/runtime";
import { rankStore, useRank } from "../../stores/rank";
import { appShares, busiestHours, chartBarHeight, firstDrawnDay, monthOfKey, rankForMonth, speakingRate } from "./calc";
import { columnDate, dayAndMonth, dayNumber, hoursText, longMonth, shortWeekday, streakRange } from "./format";
import "./statistics.css";

const monthName = (m: MonthlyDictationStat) => longMonth(currentLanguage(), new Date(m.month_start * 1000));
const wordCount = (n: number) => t("stats.wordCount", { count: n, formatted: formatNumber(Math.round(n)) });
const dictationCount = (n: number) => t("stats.dictationCount", { count: n, formatted: formatNumber(Math.round(n)) });
const whole = (n: number) => formatNumber(Math.round(n));

function useStats() {
  const [stats, setStats] = useState<DictationStats | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    const load = async () => {
      try {
        const answer = await commands.getDictationStats();
        if (!live) return;
        if (answer.status === "ok") {
          setStats(answer.data);
          setFailed(false);
        } else {
          console.error("Failed to load dictation stats:", answer.error);
          setFailed(true);
        }
      } catch (e) {
        console.error("Failed to load dictation stats:", e);
        if (live) setFailed(true);
      }
      if (live) setLoading(false);
    };
    void load();
    if (!rankStore.getState().loaded) void rankStore.getState().load();
    const unlisten = listenTo("history-update-payload", () => void load());
    return () => { live = false; void unlisten.then((u) => u()); };
  }, []);
  return { stats, loading, failed };
}

const isMonday = (seconds: number) => new Date(seconds * 1000).getDay() === 1;
const isFirst = (seconds: number) => new Date(seconds * 1000).getDate() === 1;

function tipPosition(index: number, count: number): "links" | "rechts" | "mitte" {
  if (index < 2) return "links";
  if (index >= count - 3) return "rechts";
  return "mitte";
}

function WordsCard({ stats, chosen, next }: { stats: DictationStats; chosen: MonthlyDictationStat; next: number | null }) {
  const lang = currentLanguage();
  const daily = stats.daily;
  const first = firstDrawnDay(daily, stats.since);
  const drawn = first === null ? [] : daily.slice(first);
  const top = Math.max(0, ...drawn.map((d) => d.words));
  const since = stats.since;
  const sinceInMonth = since !== null && since > chosen.month_start && (next === null || since < next) && first !== null && first > 0;
  const subline = sinceInMonth ? t("stats.wordsSince", { date: dayAndMonth(lang, since!) }) : t("stats.wordsInMonth", { month: monthName(chosen) });
  const column = (day: DailyDictationStat, index: number) => {
    const today = index === daily.length - 1;
    if (first === null || index < first) return <div class="tageskarte-spalte leer" key={index} />;
    const height = chartBarHeight(day.words, top);
    const label = today ? t("stats.today") : index === first || isMonday(day.day_start) || isFirst(day.day_start) ? dayNumber(lang, day.day_start) : "";
    const dateText = today ? t("stats.tipToday", { date: columnDate(lang, day.day_start) }) : columnDate(lang, day.day_start);
    const description = day.words > 0
      ? t("stats.tip", { date: dateText, words: wordCount(day.words), dictations: dictationCount(day.dictations) })
      : t("stats.tipNone", { date: dateText });
    const tone = day.words <= 0 ? "null" : today ? "heute" : "mittel";
    return (
      <div class="tageskarte-spalte tipp-gruppe" key={index} tabIndex={0} aria-label={description}>
        <div class="tageskarte-plot">
          {day.words > 0 && day.words === top && <span class="tageskarte-spitze">{whole(day.words)}</span>}
          <div class={`tageskarte-balken ton-${tone}`} style={{ height: `${height}px` }} />
        </div>
        <div class="tageskarte-tag">{shortWeekday(lang, day.day_start)}</div>
        <div class="tageskarte-datum">{label}</div>
        <Tipp text={description} position={tipPosition(index, daily.length)} bottom={Math.min(height + 8, 142)} />
      </div>
    );
  };
  return (
    <section class="karte tageskarte" role="region" aria-label={subline}>
      <div class="tageskarte-kopf">
        <div><span class="gross-zahl">{whole(chosen.words)}</span> <span class="tageskarte-unter">{subline}</span></div>
        <span class="klein-grau">{t("stats.perDay")}</span>
      </div>
      <div class="tageskarte-spalten">{daily.map(column)}</div>
    </section>
  );
}

function Figure({ value, label, extra, plain }: { value: string; label: string; extra?: string; plain?: boolean }) {
  return (
    <div class="statistik-zahl">
      <div class={plain ? "statistik-wert klein" : "statistik-wert"}>{value}</div>
      <div class="statistik-label">{label}</div>
      {extra && <div class="klein-grau">{extra}</div>}
    </div>
  );
}

function Habits({ months, chosen }: { months: MonthlyDictationStat[]; chosen: MonthlyDictationStat }) {
  const lang = currentLanguage();
  const month = monthName(chosen);
  const rate = speakingRate(chosen.timed);
  const rates = months.map((m) => speakingRate(m.timed));
  const highest = Math.max(0, ...rates.map((r) => r ?? 0));
  const hours = hoursText(t, busiestHours(chosen.hours));
  return (
    <section class="statistik-abschnitt">
      <h2 class="abschnittskopf-titel">{t("stats.habits")}</h2>
      <div class="statistik-zwei">
        <div>
          <Figure value={rate === null ? t("stats.tooFew") : whole(rate)} plain={rate === null} label={t("stats.wpm", { month })} />
          {highest > 0 && (
            <div class="monatsbalken" aria-hidden="true">
              {months.map((m, i) => (
                <div class="monatsbalken-spalte" key={m.month_start}>
                  <span class="klein-grau">{rates[i] != null ? whole(rates[i]!) : ""}</span>
                  <div class="monatsbalken-plot">
                    <div class={m === chosen ? "monatsbalken-balken ton-heute" : "monatsbalken-balken ton-mittel"}
                      style={{ height: `${rates[i] != null ? Math.round((40 * rates[i]!) / highest) : 0}px` }} />
                  </div>
                  <span class="klein-grau">{monthName(m).slice(0, 3)}</span>
                </div>
              ))}
            </div>
          )}
        </div>
        <div class="statistik-stapel">
          {chosen.streak
            ? <Figure value={t("stats.streakValue", { count: chosen.streak.workdays })} label={t("stats.streak")} extra={streakRange(lang, t, chosen.streak)} />
            : <Figure value={t("stats.streakNone")} plain label={t("stats.streak")} />}
          {hours
            ? <Figure value={hours} label={t("stats.times")} extra={t("stats.inMonth", { month })} />
            : <Figure value={t("stats.timesNone")} plain label={t("stats.times")} extra={t("stats.inMonth", { month })} />}
        </div>
      </div>
    </section>
  );
}

function Apps({ chosen }: { chosen: MonthlyDictationStat }) {
  const rows = appShares(chosen.apps);
  if (rows.length === 0) return null;
  const largest = Math.max(...rows.map((r) => r.words));
  const topPercent = Math.max(...rows.map((r) => r.percent));
  const total = rows.reduce((sum, r) => sum + r.words, 0);
  return (
    <section class="statistik-abschnitt">
      <h2 class="abschnittskopf-titel">{t("stats.apps")}</h2>
      <div class="app-zeilen">
        {rows.map((row) => (
          <div class="app-zeile" key={row.app ?? "\u0000other"}>
            <span class="app-name" title={row.app ?? undefined}>{row.app ?? t("stats.appsOther")}</span>
            <div class="app-spur">
              <div class={row.percent === topPercent ? "app-balken ton-heute" : "app-balken ton-mittel"} style={{ width: `${Math.round((100 * row.words) / largest)}%` }} />
            </div>
            <span class="app-wert">{t("stats.groupRow", { words: wordCount(row.words), percent: row.percent })}</span>
          </div>
        ))}
      </div>
      <p class="klein-grau">{t("stats.appsBase", { words: whole(total), month: monthName(chosen) })}</p>
    </section>
  );
}

export function StatisticsPage() {
  const { stats, loading, failed } = useStats();
  const [choice, setChoice] = useState<number | null>(null);
  const rank = useRank((s) => s.status);
  const months = stats?.months ?? [];
  const chosen = useMemo(() => months.find((m) => m.month_start === choice) ?? months[months.length - 1], [months, choice]);

  if (loading) return <div class="seite"><Seitenkopf title={t("stats.title")} /></div>;
  if (failed || !stats) {
    return <div class="seite"><Seitenkopf title={t("stats.title")} /><Karte><p class="statistik-fehler">{t("stats.error")}</p></Karte></div>;
  }
  if (stats.total_dictations === 0 || !chosen) {
    return <div class="seite"><Seitenkopf title={t("stats.title")} /><Leerkarte title={t("stats.emptyTitle")} text={t("stats.emptyText")} /></div>;
  }
  const lang = currentLanguage();
  const month = monthName(chosen);
  const index = months.indexOf(chosen);
  const next = index + 1 < months.length ? months[index + 1]!.month_start : null;
  const shownRank = rankForMonth(rank, months, chosen, Date.now());
  const rankMonth = shownRank ? monthOfKey(shownRank.month) : null;
  const items = [...months].reverse().map((m) => ({ value: String(m.month_start), label: monthName(m) }));
  return (
    <div class="seite statistik">
      <Seitenkopf title={t("stats.title")}
        controls={<Auswahl items={items} value={String(chosen.month_start)} onChange={(v) => setChoice(Number(v))} label={t("stats.monthPicker")} />} />
      <WordsCard stats={stats} chosen={chosen} next={next} />
      <section class="statistik-abschnitt">
        <h2 class="abschnittskopf-titel">{t("stats.quality")}</h2>
        <div class="statistik-zwei">
          <Figure value={whole(stats.dictionary_applications_total)} label={t("stats.dictionaryApplied")} extra={t("stats.sinceStart")} />
          <Figure value={whole(chosen.polished_words_changed)} label={t("stats.polished")} extra={t("stats.inMonth", { month })} />
        </div>
      </section>
      {shownRank && rankMonth && (
        <section class="statistik-abschnitt">
          <h2 class="abschnittskopf-titel">{t("stats.rank")}</h2>
          <Figure value={t(`stats.tier.${shownRank.tier}`)} label={t("stats.rankLabel", { month: longMonth(lang, rankMonth) })} />
        </section>
      )}
      <Habits months={months} chosen={chosen} />
      <Apps chosen={chosen} />
      {stats.since !== null && <p class="statistik-fuss">{t("stats.footer", { date: dayAndMonth(lang, stats.since) })}</p>}
    </div>
  );
}
