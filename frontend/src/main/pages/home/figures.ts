// The home page's figures of the last seven days.
import type { AppSettings, DailyDictationStat, DictationStats, TimedDictationStat } from "../../../bindings";

// Words per minute, once there are enough timed dictations to say.
export function speakingRate(timed: TimedDictationStat): number | null {
  if (timed.dictations < 5 || timed.duration_ms <= 0) return null;
  return timed.words / (timed.duration_ms / 60000);
}

// The last seven local days, today last.
export const lastWeek = (stats: DictationStats): DailyDictationStat[] => stats.daily.slice(-7);

export type WeekFigures = {
  words: number; dictations: number;
  wordBars: number[]; dictationBars: number[];
  // The week's rate with each day's own, or words per dictation without one.
  rate: { perMinute: number; bars: number[] } | { perDictation: number };
};

export function weekFigures(week: DailyDictationStat[]): WeekFigures {
  const sum = (pick: (d: DailyDictationStat) => number) => week.reduce((total, d) => total + pick(d), 0);
  const words = sum((d) => d.words);
  const dictations = sum((d) => d.dictations);
  const timed = { dictations: sum((d) => d.timed.dictations), words: sum((d) => d.timed.words), duration_ms: sum((d) => d.timed.duration_ms) };
  const rate = speakingRate(timed);
  return {
    words, dictations,
    wordBars: week.map((d) => d.words),
    dictationBars: week.map((d) => d.dictations),
    rate: rate === null
      ? { perDictation: dictations > 0 ? Math.round(words / dictations) : 0 }
      : {
          perMinute: Math.round(rate),
          bars: week.map((d) => (d.timed.dictations > 0 && d.timed.duration_ms > 0 ? Math.round(d.timed.words / (d.timed.duration_ms / 60000)) : 0)),
        },
  };
}

// Pixel heights in the 28 px strip: at least 4, all 4 when everything is 0.
export function barHeights(values: number[]): number[] {
  const top = Math.max(0, ...values);
  return values.map((v) => (top > 0 ? Math.max(4, Math.round((28 * v) / top)) : 4));
}

// The binding a dictation starts with: the clean-up one when clean-up is on
// and it has a combination.
export function dictationBinding(settings: Pick<AppSettings, "bindings" | "post_process_enabled"> | null | undefined): string | null {
  if (!settings) return null;
  const polished = settings.bindings?.transcribe_with_post_process?.current_binding;
  if (settings.post_process_enabled !== false && polished) return polished;
  return settings.bindings?.transcribe?.current_binding || null;
}
