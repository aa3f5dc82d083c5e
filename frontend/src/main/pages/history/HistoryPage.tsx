// The user's past dictations, newest first and grouped by local day: paging,
// search over the loaded entries, copy, playback, export, recognising again,
// the raw/edited switch, a problem report and deleting.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { HistoryEntry, HistoryUpdatePayload } from "../../../bindings";
import { Aktionsmenue, Knopf, Leerkarte, Seitenkopf, Suchfeld, Symbolknopf, Trefferhervorhebung, formatNumber, type Aktion } from "../../../components";
import { commands, currentLanguage, invoke, listenTo, t } from "../../../lib/runtime";
import { navigationStore } from "../../stores/navigation";
import { toast } from "../../toasts";
import { HoldLine, PlaceholderRows, SwayLines, useDictationHint } from "../home/HoldLine";
import { daysAgo, exportFileName, formatPlayTime, groupByDay, hasPolished, isFailed, searchEntries, shownText, type DayGroup } from "./entries";
import { playInterrupted, progress, recordingAddress, type Playback } from "./playback";
import "./history.css";
import { dateFormat } from "../../../lib/formatters";

export const PAGE_SIZE = 30;
const COPIED_MS = 2000;

type Listing = { entries: HistoryEntry[]; total: number; hasMore: boolean; loading: boolean };

// Applies a history event to the loaded list.
export function applyHistoryUpdate(listing: Listing, update: HistoryUpdatePayload): Listing {
  switch (update.action) {
    case "added":
      return { ...listing, entries: [update.entry, ...listing.entries], total: listing.total + 1 };
    case "updated":
      return { ...listing, entries: listing.entries.map((e) => (e.id === update.entry.id ? update.entry : e)) };
    case "cleared":
      return { ...listing, entries: [], total: 0 };
    default:
      return listing;
  }
}

function groupHeading(group: DayGroup, nowMs: number): string {
  const ago = daysAgo(group.timestamp, nowMs);
  if (ago <= 0) return t("history.today");
  if (ago === 1) return t("history.yesterday");
  return dateFormat(currentLanguage(), { weekday: "long", day: "numeric", month: "long" }).format(new Date(group.timestamp * 1000));
}

const clock = (timestamp: number) =>
  dateFormat(currentLanguage(), { hour: "2-digit", minute: "2-digit" }).format(new Date(timestamp * 1000));

function usePlayer() {
  const [playback, setPlayback] = useState<Playback | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const address = useRef<string | null>(null);

  const release = () => {
    if (address.current) URL.revokeObjectURL(address.current);
    address.current = null;
  };
  const stop = () => {
    const element = audio.current;
    if (element) {
      element.pause();
      element.removeAttribute("src");
      element.load();
    }
    release();
    setPlayback(null);
  };
  const fail = (log: string, e: unknown) => {
    console.error(log, e);
    toast.error(t("history.playError"));
    stop();
  };

  useEffect(() => {
    const element = new Audio();
    element.preload = "none";
    audio.current = element;
    const update = (patch: Partial<Playback>) => setPlayback((p) => (p ? { ...p, ...patch } : p));
    element.addEventListener("playing", () => update({ playing: true }));
    element.addEventListener("play", () => update({ playing: true }));
    element.addEventListener("pause", () => update({ playing: false }));
    element.addEventListener("timeupdate", () => update({ position: element.currentTime }));
    element.addEventListener("loadedmetadata", () => { if (Number.isFinite(element.duration)) update({ duration: element.duration }); });
    element.addEventListener("ended", () => update({ playing: false, position: 0 }));
    element.addEventListener("error", () => { if (element.getAttribute("src")) fail("The recording could not be played.", element.error); });
    return () => {
      element.pause();
      element.removeAttribute("src");
      release();
      audio.current = null;
    };
  }, []);

  const toggle = async (entry: HistoryEntry, current: Playback | null) => {
    const element = audio.current;
    if (!element) return;
    if (current?.entryId === entry.id) {
      if (current.playing) element.pause();
      else element.play().catch((e) => {
        if (playInterrupted(e)) return;
        console.error("Failed to resume the recording:", e);
        toast.error(t("history.playError"));
      });
      return;
    }
    try {
      const path = await commands.getHistoryEntryAudioPath(entry.id);
      if (path.status !== "ok") throw path.error;
      const source = await recordingAddress(path.data);
      element.pause();
      release();
      address.current = source;
      element.src = source;
      setPlayback({ entryId: entry.id, playing: false, position: 0, duration: entry.duration_ms != null ? entry.duration_ms / 1000 : null });
      await element.play();
    } catch (e) {
      if (!playInterrupted(e)) fail("Failed to play the recording:", e);
    }
  };
  return { playback, toggle, stop };
}

function Row(props: {
  entry: HistoryEntry; query: string; playback: Playback | null; retrying: boolean;
  onCopy: () => Promise<boolean>; onPlay: () => void; actions: Aktion[]; onRetry: () => void;
}) {
  const { entry, playback } = props;
  const [menuAnchor, setMenuAnchor] = useState<HTMLElement | null>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const failed = isFailed(entry);
  const text = shownText(entry);
  const plays = playback?.entryId === entry.id;
  const pinned = menuAnchor !== null || plays;
  const copy = async () => {
    if (!(await props.onCopy())) return;
    clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const buttons = (
    <div class={pinned ? "verlauf-knoepfe sichtbar" : "verlauf-knoepfe"}>
      {!failed && <Knopf size={28} onClick={() => void copy()}>{copied ? t("history.copied") : t("history.copy")}</Knopf>}
      {entry.audio_available && (
        <Symbolknopf size={28} icon={plays && playback.playing ? "pause" : "play"} label={plays && playback.playing ? t("history.pause") : t("history.play")} onClick={props.onPlay} />
      )}
      <Symbolknopf size={28} icon="more" label={t("history.more")} aria-haspopup="menu" aria-expanded={menuAnchor !== null}
        onClick={(e) => setMenuAnchor(menuAnchor ? null : (e.currentTarget as HTMLElement))} />
      {menuAnchor && <Aktionsmenue items={props.actions} anchor={menuAnchor} label={t("history.more")} onClose={() => setMenuAnchor(null)} />}
    </div>
  );
  return (
    <div class={menuAnchor ? "verlauf-zeile offen" : "verlauf-zeile"} tabIndex={0} data-entry={entry.id}>
      <div class="verlauf-links">
        <div class="verlauf-zeit">{clock(entry.timestamp)}</div>
        {entry.app_context && <div class="verlauf-app" title={entry.app_context}>{entry.app_context}</div>}
        {entry.polish_reverted && <div class="verlauf-roh">{t("history.raw")}</div>}
      </div>
      <div class="verlauf-rechts">
        {failed ? (
          <div class="verlauf-fehlzeile">
            <span class="verlauf-gedaempft">{props.retrying ? t("history.retrying") : t("history.failed")}</span>
            <div class="verlauf-fehlknoepfe">
              {buttons}
              {entry.audio_available && <Knopf size={28} disabled={props.retrying} onClick={props.onRetry}>{t("history.retry")}</Knopf>}
            </div>
          </div>
        ) : (
          <>
            {buttons}
            <div class="verlauf-abstand" />
            {props.retrying
              ? <p class="verlauf-text verlauf-gedaempft">{t("history.retrying")}</p>
              : <p class="verlauf-text"><Trefferhervorhebung text={text} query={props.query} /></p>}
          </>
        )}
        {plays && (
          <div class="verlauf-wiedergabe">
            <div class="verlauf-fortschritt"><div style={{ width: `${progress(playback) * 100}%` }} /></div>
            <span class="verlauf-position">{formatPlayTime(playback.position)} / {formatPlayTime(playback.duration)}</span>
          </div>
        )}
      </div>
    </div>
  );
}

export function HistoryPage() {
  const [listing, setListing] = useState<Listing>({ entries: [], total: 0, hasMore: false, loading: true });
  const [search, setSearch] = useState("");
  const [retryingId, setRetryingId] = useState<number | null>(null);
  const retryMark = useRef<number | null>(null);
  const { playback, toggle, stop } = usePlayer();
  const playbackRef = useRef(playback);
  playbackRef.current = playback;
  const stopRef = useRef(stop);
  stopRef.current = stop;
  const hint = useDictationHint();

  const loadFirst = async () => {
    try {
      const answer = await commands.getHistoryEntries(null, PAGE_SIZE);
      if (answer.status === "ok") setListing({ entries: answer.data.entries, total: answer.data.total, hasMore: answer.data.has_more, loading: false });
      else {
        console.error("Failed to load history entries:", answer.error);
        setListing((l) => ({ ...l, loading: false }));
      }
    } catch (e) {
      console.error("Failed to load history entries:", e);
      setListing((l) => ({ ...l, loading: false }));
    }
  };

  useEffect(() => {
    void loadFirst();
    const unlisten = listenTo("history-update-payload", (update) => {
      if (update.action === "cleared") stopRef.current();
      setListing((l) => applyHistoryUpdate(l, update));
    });
    return () => void unlisten.then((u) => u());
  }, []);

  const loadOlder = async () => {
    const last = listing.entries[listing.entries.length - 1];
    try {
      const answer = await commands.getHistoryEntries(last ? last.id : null, PAGE_SIZE);
      if (answer.status === "ok") {
        setListing((l) => ({ ...l, entries: [...l.entries, ...answer.data.entries], total: answer.data.total, hasMore: answer.data.has_more }));
      } else console.error("Failed to load history entries:", answer.error);
    } catch (e) {
      console.error("Failed to load history entries:", e);
    }
  };

  const shown = useMemo(() => searchEntries(listing.entries, search), [listing.entries, search]);
  const groups = useMemo(() => groupByDay(shown), [shown]);
  const query = search.trim();
  const searching = query !== "";
  const now = Date.now();

  const copy = async (entry: HistoryEntry) => {
    try {
      await navigator.clipboard.writeText(shownText(entry));
      return true;
    } catch (e) {
      console.error("Failed to copy to clipboard:", e);
      toast.error(t("history.copyError"));
      return false;
    }
  };

  const retry = async (entry: HistoryEntry) => {
    retryMark.current = entry.id;
    setRetryingId(entry.id);
    try {
      const answer = await commands.retryHistoryEntryTranscription(entry.id);
      if (answer.status !== "ok") throw answer.error;
    } catch (e) {
      console.error("Failed to re-transcribe:", e);
      toast.error(t("history.retryError"));
    } finally {
      if (retryMark.current === entry.id) {
        retryMark.current = null;
        setRetryingId(null);
      }
    }
  };

  const switchVersion = async (entry: HistoryEntry) => {
    try {
      const answer = await commands.setHistoryEntryPolishReverted(entry.id, !entry.polish_reverted);
      if (answer.status !== "ok") throw answer.error;
    } catch (e) {
      console.error("Failed to switch the entry over:", e);
      toast.error(t("history.polishError"));
    }
  };

  const exportAudio = async (entry: HistoryEntry) => {
    try {
      const destination = (await invoke("plugin:dialog|save", {
        defaultPath: exportFileName(entry.timestamp),
        filters: [{ name: t("history.exportAudioFilter"), extensions: ["wav"] }],
      })) as string | null;
      if (!destination) return;
      const answer = await commands.exportHistoryEntryAudio(entry.id, destination);
      if (answer.status !== "ok") throw answer.error;
      toast.success(t("history.exportAudioDone"));
    } catch (e) {
      console.error("Failed to save the recording:", e);
      toast.error(t("history.exportAudioError"));
    }
  };

  const remove = async (entry: HistoryEntry) => {
    if (playbackRef.current?.entryId === entry.id) stop();
    setListing((l) => ({ ...l, entries: l.entries.filter((e) => e.id !== entry.id), total: Math.max(0, l.total - 1) }));
    try {
      const answer = await commands.deleteHistoryEntry(entry.id);
      if (answer.status !== "ok") throw answer.error;
    } catch (e) {
      console.error("Failed to delete entry:", e);
      toast.error(t("history.deleteError"));
      void loadFirst();
    }
  };

  const actionsOf = (entry: HistoryEntry): Aktion[] => {
    const items: Aktion[] = [];
    if (hasPolished(entry)) {
      items.push({ label: entry.polish_reverted ? t("history.restorePolished") : t("history.restoreRaw"), onClick: () => void switchVersion(entry) });
    }
    if (entry.audio_available && !isFailed(entry)) items.push({ label: t("history.retry"), disabled: retryingId === entry.id, onClick: () => void retry(entry) });
    if (entry.audio_available) items.push({ label: t("history.export"), onClick: () => void exportAudio(entry) });
    items.push({ label: t("history.report"), onClick: () => navigationStore.getState().openSupportWith("support", entry) });
    items.push({ label: t("history.delete"), danger: true, separatorBefore: true, onClick: () => void remove(entry) });
    return items;
  };

  const empty = !listing.loading && listing.entries.length === 0 && listing.total === 0;
  const countText = searching
    ? t("history.matches", { count: shown.length, formatted: formatNumber(shown.length) })
    : t("history.entries", { count: listing.total, formatted: formatNumber(listing.total) });
  const olderButton = listing.hasMore && <Knopf onClick={() => void loadOlder()}>{t("history.loadOlder")}</Knopf>;

  return (
    <div class="seite verlauf">
      <Seitenkopf title={t("history.title")} subline={t("history.subline")}
        controls={!empty && <Suchfeld value={search} onChange={setSearch} width={320} placeholder={t("history.search")} right={listing.loading ? undefined : countText} />} />
      {listing.loading ? null : listing.entries.length === 0 ? (
        <Leerkarte title={t("history.emptyTitle")} tasten
          text={hint.kind === "noShortcut" || hint.kind === "pending" ? undefined
            : <HoldLine hint={hint} prefix={t("history.emptyHoldPrefix")} suffix={t("history.emptyHoldSuffix")} size="normal" />}
          below={<PlaceholderRows />}><SwayLines hint={hint} /></Leerkarte>
      ) : searching && shown.length === 0 ? (
        <Leerkarte title={t("history.noMatchTitle", { query })} text={t("history.noMatchText")}>{olderButton}</Leerkarte>
      ) : (
        <>
          {groups.map((group) => (
            <section class="verlauf-gruppe" key={group.key} aria-label={groupHeading(group, now)}>
              <div class="abschnittskopf">
                <h2 class="abschnittskopf-titel">{groupHeading(group, now)}</h2>
                <span class="abschnittskopf-zahl">
                  {searching
                    ? t("history.matches", { count: group.entries.length, formatted: formatNumber(group.entries.length) })
                    : t("history.dayWords", { count: group.words, formatted: formatNumber(group.words) })}
                </span>
              </div>
              <div class="karte karte-offen">
                {group.entries.map((entry) => (
                  <Row key={entry.id} entry={entry} query={query} playback={playback} retrying={retryingId === entry.id}
                    onCopy={() => copy(entry)} onPlay={() => void toggle(entry, playback)} actions={actionsOf(entry)} onRetry={() => void retry(entry)} />
                ))}
              </div>
            </section>
          ))}
          {(searching || listing.hasMore) && (
            <div class="verlauf-fuss">
              {searching && <span class="verlauf-gedaempft">{t("history.searchScope")}</span>}
              {olderButton}
            </div>
          )}
        </>
      )}
    </div>
  );
}
