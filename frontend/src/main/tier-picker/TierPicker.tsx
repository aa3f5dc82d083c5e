// The recognition tier picker: the tiers this machine can run, with
// download, cancel, use and delete, and the download's progress.
import { useEffect, useRef, useState } from "preact/hooks";
import type { TierOption } from "../../bindings";
import { Fortschritt, Karte, Knopf, Marke, formatNumber } from "../../components";
import { commands, listenTo, t } from "../../lib/runtime";
import "./tiers.css";
import { hostedChoice, isTierDownloading, shortId, sizeText, sortTiers, tierErrorKey } from "./tiers";

export type TierPickerProps = {
  onChanged?: () => void;
  onActivated?: () => void;
  // Receives null while loading, then the options after every change.
  onOptions?: (options: TierOption[] | null) => void;
  note?: (downloading: TierOption | null) => string | null;
  noteGap?: 12 | 24;
};

type Outcome = { status: "ok" } | { status: "error"; error: string };

export function TierPicker(props: TierPickerProps) {
  const [options, setOptions] = useState<TierOption[] | null>(null);
  const [progress, setProgress] = useState<Record<string, number>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const live = useRef(true);

  const load = async () => {
    try {
      const answer = await commands.tierOptions();
      if (!live.current) return;
      if (answer.status === "ok") setOptions(sortTiers(answer.data));
      else {
        setError(answer.error);
        setOptions([]);
      }
    } catch (e) {
      console.error("Failed to read the recognition tiers:", e);
    }
  };

  useEffect(() => {
    live.current = true;
    void load();
    let unlisten: (() => void) | null = null;
    let gone = false;
    listenTo("model-download-progress", ({ model_id, percentage }) => {
      if (live.current) setProgress((p) => ({ ...p, [model_id]: Math.round(percentage) }));
    }).then(
      (off) => (gone ? off() : (unlisten = off)),
      (e) => console.error("Failed to follow the download progress:", e),
    );
    return () => {
      live.current = false;
      gone = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    if (!options) return latest.current.onOptions?.(null);
    latest.current.onOptions?.(options.map((o) => (o.id === busy && progress[o.id] !== undefined ? { ...o, downloading: true } : o)));
  }, [options, busy, progress]);

  // Page state changes only while the picker shows; the core's calls go on.
  const ifLive = (f: () => void) => live.current && f();

  // Runs one step; answers whether it went through.
  const step = async (call: () => Promise<Outcome>): Promise<boolean> => {
    try {
      const answer = await call();
      if (answer.status === "ok") return true;
      ifLive(() => setError(answer.error));
    } catch (e) {
      console.error("A tier action failed:", e);
    }
    return false;
  };

  const finish = (id: string | null) => {
    ifLive(() => {
      setBusy(null);
      if (id) setProgress(({ [id]: _, ...rest }) => rest);
    });
    if (live.current) void load();
  };

  const download = async (id: string) => {
    setError(null);
    setBusy(id);
    setProgress((p) => ({ ...p, [id]: 0 }));
    const choiceAtStart = hostedChoice.mark();
    if (await step(() => commands.tierDownload(id))) {
      // Chosen hosted meanwhile: the tier stays downloaded but not in use.
      if (hostedChoice.mark() === choiceAtStart && (await step(() => commands.tierActivate(id)))) {
        latest.current.onChanged?.();
        latest.current.onActivated?.();
      }
    }
    finish(id);
  };

  const cancel = async (id: string) => {
    await step(() => commands.tierCancelDownload(id));
    if (live.current) void load();
  };

  const use = async (id: string) => {
    setError(null);
    setBusy(id);
    if (await step(() => commands.tierActivate(id))) {
      latest.current.onChanged?.();
      latest.current.onActivated?.();
    }
    finish(null);
  };

  const remove = async (id: string) => {
    setError(null);
    setBusy(id);
    if (await step(() => commands.tierDelete(id))) latest.current.onChanged?.();
    finish(null);
  };

  if (!options) return <p class="stufen-pruefen">{t("tabDatenschutz.stufen.pruefen")}</p>;

  const downloading = options.find((o) => isTierDownloading(o, busy, progress)) ?? null;
  const nameOf = (o: TierOption) => t(o.name_key);
  const s = "tabDatenschutz.stufen";
  let note: string | null;
  if (props.note) note = props.note(downloading);
  else if (downloading) note = t(`${s}.nachDemLaden`, { tier: nameOf(downloading) });
  else if (options.some((o) => o.active) && options.some((o) => o.installed && !o.active)) note = t(`${s}.inBetriebBleibt`);
  else note = t(`${s}.einmalGeladen`);

  return (
    <div class="stufenwahl">
      <Karte>
        {options.map((o) => {
          const size = sizeText(o.download_bytes);
          const sizeLabel = t(size.key, { number: size.number });
          const loading = isTierDownloading(o, busy, progress);
          const percent = progress[o.id] ?? 0;
          const sentenceKey = `${s}.satz.${shortId(o.id)}`;
          const sentence = t(sentenceKey, { defaultValue: "" }) || t(o.description_key);
          return (
            <div class="stufe" key={o.id} data-tier={o.id}>
              <div class="stufe-zeile">
                <div class="stufe-links">
                  <div class="stufe-name">
                    {nameOf(o)}
                    {o.active ? <Marke tone="ok">{t(`${s}.inBetrieb`)}</Marke> : o.recommended && options.length > 1 ? <Marke tone="chip">{t(`${s}.empfohlen`)}</Marke> : null}
                  </div>
                  <div class="stufe-satz">{sentence}</div>
                </div>
                <div class="knopfgruppe">
                  <span class="stufe-groesse">{o.active ? t(`${s}.geladen`, { size: sizeLabel }) : sizeLabel}</span>
                  {!loading && !o.installed && (
                    <Knopf variant={o.recommended ? "voll" : "rand"} disabled={busy !== null} onClick={() => void download(o.id)}>{t(`${s}.herunterladen`)}</Knopf>
                  )}
                  {!loading && o.installed && !o.active && (
                    <>
                      <Knopf disabled={busy !== null} onClick={() => void remove(o.id)}>{t(`${s}.loeschen`)}</Knopf>
                      <Knopf disabled={busy !== null} onClick={() => void use(o.id)}>{t(`${s}.benutzen`)}</Knopf>
                    </>
                  )}
                </div>
              </div>
              {loading && (
                <div class="stufe-zeile stufe-laden">
                  <div class="stufe-fortschritt">
                    <Fortschritt fraction={percent / 100} width={300} />
                    <span>{t(`${s}.laedt`, { percent: formatNumber(percent) })}</span>
                  </div>
                  <Knopf onClick={() => void cancel(o.id)}>{t(`${s}.abbrechen`)}</Knopf>
                </div>
              )}
            </div>
          );
        })}
      </Karte>
      <div style={{ marginTop: `${(props.noteGap ?? 12) / 16}rem` }}>
        {error ? <p role="alert" class="ton-gefahr-text">{t(tierErrorKey(error))}</p> : note && <p class="stufen-notiz">{note}</p>}
      </div>
    </div>
  );
}
