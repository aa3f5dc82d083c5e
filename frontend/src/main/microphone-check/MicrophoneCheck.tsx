// The microphone check's parts (level meter, device line, verdict texts and
// fix lists) and its dialog; the first-run guide lays the same parts out as
// pages.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import type { MicrophoneProbe } from "../../bindings";
import { Dialog, Knopf } from "../../components";
import { commands, t } from "../../lib/runtime";
import "./check.css";
import { MicrophoneCheck, VERDICT_KEYS, failureKey, type CheckState } from "./check";
import { METER_SEGMENTS, TARGET_INPUT_LEVEL, litSegments } from "./levels";

// One check for the life of its owner, following the level messages.
export function useMicrophoneCheck(): [MicrophoneCheck, CheckState] {
  const check = useMemo(() => new MicrophoneCheck(), []);
  const [state, setState] = useState(check.snapshot);
  useEffect(() => {
    const off = check.subscribe(setState);
    void check.follow();
    return () => {
      off();
      check.dispose();
    };
  }, [check]);
  return [check, state];
}

export function LevelMeter({ lit }: { lit: number }) {
  return (
    <div class="pegel" role="meter" aria-label={t("tabDiktat.doctor.meter")} aria-valuemin={0} aria-valuemax={METER_SEGMENTS} aria-valuenow={lit}>
      {Array.from({ length: METER_SEGMENTS }, (_, i) => <span key={i} class={i < lit ? "pegel-segment an" : "pegel-segment"} />)}
    </div>
  );
}

// The meter a state shows: nothing lit when idle, live while listening,
// the run's peak with a result.
export function meterValue(state: CheckState): number {
  if (state.phase === "listening") return litSegments(state.levels);
  return state.phase === "result" ? state.peak : 0;
}

export const probeDevice = (state: CheckState, given?: string | null) => state.probe?.device ?? given ?? null;

export function DeviceLine({ device }: { device: string | null }) {
  return device ? <span class="geraetezeile">{t("tabDiktat.doctor.device", { device })}</span> : null;
}

export function Countdown({ remaining }: { remaining: number }) {
  return <span class="countdown">{remaining > 0 ? t("tabDiktat.doctor.listening", { count: remaining }) : t("tabDiktat.doctor.analysing")}</span>;
}

export function SampleSentence({ label }: { label?: boolean }) {
  return (
    <div class="probesatz">
      {label && <div class="probesatz-titel">{t("tabDiktat.doctor.sampleLabel")}</div>}
      <p class="probesatz-text"><strong>{t("tabDiktat.doctor.sample")}</strong></p>
    </div>
  );
}

export const verdictTitle = (probe: MicrophoneProbe) => t(`tabDiktat.doctor.${VERDICT_KEYS[probe.outcome]}.title`);
export const verdictBody = (probe: MicrophoneProbe) => t(`tabDiktat.doctor.${VERDICT_KEYS[probe.outcome]}.body`);

const Numbered = ({ items }: { items: string[] }) => (
  <ol class="fixliste">{items.map((text) => <li key={text}>{text}</li>)}</ol>
);

// The numbered steps of a verdict that has some.
export function FixList({ probe, device }: { probe: MicrophoneProbe; device: string | null }) {
  const d = "tabDiktat.doctor";
  if (probe.outcome === "suppressed")
    return <Numbered items={[t(`${d}.suppressed.step1`), device ? t(`${d}.suppressed.step2`, { device }) : t(`${d}.suppressed.step2Plain`), t(`${d}.suppressed.step3`)]} />;
  if (probe.outcome === "too_hot") return <Numbered items={[t(`${d}.hot.step1`), t(`${d}.hot.step2`), t(`${d}.hot.step3`)]} />;
  if (probe.outcome === "nothing_heard")
    return <Numbered items={[t(`${d}.nothing.check1`), device ? t(`${d}.nothing.check2`, { device }) : t(`${d}.nothing.check2Plain`), t(`${d}.nothing.check3`)]} />;
  return null;
}

// After a quiet verdict: the raised level, or why no raise is offered.
export function QuietNote({ state }: { state: CheckState }) {
  const probe = state.probe;
  if (!probe || probe.outcome !== "too_quiet") return null;
  if (state.raisedTo !== null) return <p class="ton-ok-text">{t("tabDiktat.doctor.quiet.raised", { percent: Math.round(state.raisedTo) })}</p>;
  if (probe.can_raise_level) return null;
  if (probe.mixer_percent === null) return <p>{t("tabDiktat.doctor.quiet.noMixer")}</p>;
  return <p>{t("tabDiktat.doctor.quiet.alreadyHigh", { percent: Math.round(probe.mixer_percent) })}</p>;
}

export const canOfferRaise = (state: CheckState) => state.probe?.outcome === "too_quiet" && state.probe.can_raise_level && state.raisedTo === null;

export function RaiseButton({ state, onRaise, variant = "rand" }: { state: CheckState; onRaise: () => void; variant?: "rand" | "voll" }) {
  if (!canOfferRaise(state)) return null;
  return (
    <Knopf variant={variant} disabled={state.raising} onClick={onRaise}>
      {state.raising ? t("tabDiktat.doctor.quiet.raising") : t("tabDiktat.doctor.quiet.raise", { percent: TARGET_INPUT_LEVEL })}
    </Knopf>
  );
}

export function FailureLine({ state }: { state: CheckState }) {
  return state.probe && state.failure ? <p role="alert" class="ton-gefahr-text">{t("tabDiktat.doctor.error.failed")}</p> : null;
}

// True once the settings opened.
async function opening(what: string, answer: Promise<{ status: "ok" } | { status: "error"; error: unknown }>): Promise<boolean> {
  try {
    const a = await answer;
    if (a.status === "ok") return true;
    console.warn(`Failed to open the ${what}:`, a.error);
  } catch (e) {
    console.warn(`Failed to open the ${what}:`, e);
  }
  return false;
}

export const openSoundSettings = () => opening("sound settings", commands.openSoundSettings());
// On Linux the core opens the sound settings here: the microphone's access is theirs.
export const openPrivacySettings = () => opening("privacy settings", commands.openMicrophonePrivacySettings());

// The buttons that open the desktop's settings, and whether the last press
// found none to open, which the page then says.
export function useSettingsOpener() {
  const [missing, setMissing] = useState(false);
  const press = (open: () => Promise<boolean>) => () => void open().then((opened) => setMissing(!opened));
  return { missing, sound: press(openSoundSettings), privacy: press(openPrivacySettings) };
}

export function NoSoundSettings({ missing }: { missing: boolean }) {
  return missing ? <p role="status" class="hinweis">{t("tabDiktat.doctor.noSoundSettings")}</p> : null;
}

export type MicrophoneCheckDialogProps = { onClose: () => void; device?: string | null; onRaised?: () => void };

export function MicrophoneCheckDialog({ onClose, device: given, onRaised }: MicrophoneCheckDialogProps) {
  const [check, state] = useMicrophoneCheck();
  const raised = useRef(onRaised);
  raised.current = onRaised;
  const device = probeDevice(state, given);
  const probe = state.probe;
  const d = "tabDiktat.doctor";
  const raise = () => void check.raiseLevel().then((ok) => ok && raised.current?.());
  const opener = useSettingsOpener();
  const resultFooter = (
    <>
      <Knopf size={40} onClick={() => void check.run()}>{t(`${d}.restart`)}</Knopf>
      <Knopf size={40} variant="voll" onClick={onClose}>{t(`${d}.done`)}</Knopf>
    </>
  );
  let subtitle: ComponentChildren = <DeviceLine device={device} />;
  let body: ComponentChildren;
  let footerLeft: ComponentChildren = null;
  let footerRight: ComponentChildren = resultFooter;
  if (state.phase === "idle") {
    subtitle = t(`${d}.introSubtitle`);
    body = <><SampleSentence label /><LevelMeter lit={0} /></>;
    footerLeft = <DeviceLine device={device} />;
    footerRight = <Knopf size={40} variant="voll" onClick={() => void check.run()}>{t(`${d}.start`)}</Knopf>;
  } else if (state.phase === "listening") {
    subtitle = t(`${d}.runningSubtitle`);
    body = (
      <>
        <SampleSentence />
        <LevelMeter lit={meterValue(state)} />
        <div class="pruefzeile"><Countdown remaining={state.remaining} /><DeviceLine device={device} /></div>
      </>
    );
    footerRight = <Knopf size={40} onClick={onClose}>{t(`${d}.cancel`)}</Knopf>;
  } else if (!probe) {
    body = <p>{t(failureKey(state.failure ?? ""))}</p>;
  } else {
    body = (
      <>
        <p>{verdictBody(probe)}</p>
        <QuietNote state={state} />
        <FixList probe={probe} device={device} />
        {probe.outcome === "suppressed" && <p class="hinweis">{t(`${d}.suppressed.rawHint`)}</p>}
        <FailureLine state={state} />
        <NoSoundSettings missing={opener.missing} />
        {probe.outcome !== "suppressed" && probe.outcome !== "nothing_heard" && <LevelMeter lit={state.peak} />}
      </>
    );
    if (probe.outcome === "too_quiet") footerLeft = <RaiseButton state={state} onRaise={raise} />;
    if (probe.outcome === "suppressed") footerLeft = <Knopf onClick={opener.sound}>{t(`${d}.suppressed.open`)}</Knopf>;
    if (probe.outcome === "nothing_heard") footerLeft = <Knopf onClick={opener.privacy}>{t(`${d}.nothing.openPrivacy`)}</Knopf>;
  }
  const title = probe && state.phase === "result" ? verdictTitle(probe) : t(`${d}.title`);
  return (
    <Dialog open width={560} onClose={onClose} title={title} subtitle={subtitle} footerLeft={footerLeft} footerRight={footerRight}>
      <div class="mikrofonpruefung">{body}</div>
    </Dialog>
  );
}
