// The guide's microphone step: the microphone check laid out as pages, with
// the device picker.
import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Auswahl, Knopf } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import {
  Countdown, DeviceLine, FailureLine, FixList, LevelMeter, NoSoundSettings, QuietNote, RaiseButton, SampleSentence, meterValue,
  useMicrophoneCheck, useSettingsOpener, verdictBody, verdictTitle,
} from "../../microphone-check/MicrophoneCheck";
import { failureKey } from "../../microphone-check/check";
import { isPlaceholder, priorityAfterPick } from "../../microphone-check/levels";
import { settingsStore, useSettings } from "../../stores/settings";
import { GuideFrame } from "./GuideFrame";

async function readActiveDevice(): Promise<string | null> {
  try {
    const answer = await commands.getActiveMicrophone();
    if (answer.status === "ok") return answer.data.device;
    console.error("Failed to read the active microphone:", answer.error);
  } catch (e) {
    console.error("Failed to read the active microphone:", e);
  }
  return null;
}

export function MicrophoneStep({ stepBar, onNext }: { stepBar: ComponentChildren; onNext: () => void }) {
  const settings = useSettings();
  const [check, state] = useMicrophoneCheck();
  const [active, setActive] = useState<string | null>(null);
  const opener = useSettingsOpener();

  const refresh = async () => {
    await settingsStore.getState().refreshAudioDevices();
    setActive(await readActiveDevice());
  };
  useEffect(() => {
    void refresh();
  }, []);

  const named = settings.audioDevices.map((d) => d.name).filter((name) => !isPlaceholder(name));
  const noMicrophone = active === null && named.length === 0;
  const pick = async (name: string) => {
    const store = settingsStore.getState();
    try {
      await store.updateSetting("microphone_priority", priorityAfterPick(store.getSetting("microphone_priority") ?? [], name));
    } catch (e) {
      console.error("Failed to change the microphone:", e);
    }
    setActive(await readActiveDevice());
  };
  const placeholder = noMicrophone ? t("einrichtung.mikrofon.keinGeraet") : t("einrichtung.mikrofon.standard");
  const picker = (
    <div class="geraetewahl">
      <Auswahl items={named.map((name) => ({ value: name, label: name }))} value={active ?? ""} onChange={(name) => void pick(name)}
        label={t("einrichtung.mikrofon.geraet")} placeholder={placeholder} disabled={noMicrophone} align="start"
        renderValue={(value) => value || placeholder} />
    </div>
  );
  const device = state.probe?.device ?? active;
  const deviceLine = (extra?: ComponentChildren) => <div class="pruefzeile"><DeviceLine device={device} />{extra}</div>;
  const testAgain = async () => {
    await refresh();
    void check.run();
  };
  const retryFooter = {
    footerLeft: <button type="button" class="textknopf" onClick={onNext}>{t("einrichtung.mikrofon.trotzdem")}</button>,
    footerRight: <Knopf size={40} variant="voll" onClick={() => void testAgain()}>{t("tabDiktat.doctor.restart")}</Knopf>,
  };
  const d = "tabDiktat.doctor";
  const probe = state.probe;

  if (noMicrophone && state.phase !== "listening") {
    return <GuideFrame stepBar={stepBar} title={t("einrichtung.mikrofon.keinsTitel")} text={t("einrichtung.mikrofon.keinsText")} {...retryFooter}>{picker}</GuideFrame>;
  }
  if (state.phase === "idle") {
    return (
      <GuideFrame stepBar={stepBar} title={t("einrichtung.mikrofon.titel")} text={t("einrichtung.mikrofon.text")}
        footerRight={<Knopf size={40} variant="voll" onClick={() => void check.run()}>{t(`${d}.start`)}</Knopf>}>
        {picker}
        <SampleSentence label />
        <LevelMeter lit={0} />
      </GuideFrame>
    );
  }
  if (state.phase === "listening") {
    return (
      <GuideFrame stepBar={stepBar} title={t("einrichtung.mikrofon.titel")} text={t(`${d}.runningSubtitle`)} emptyFooter>
        <SampleSentence />
        <LevelMeter lit={meterValue(state)} />
        <div class="pruefzeile"><Countdown remaining={state.remaining} /><DeviceLine device={device} /></div>
      </GuideFrame>
    );
  }
  if (!probe) {
    return <GuideFrame stepBar={stepBar} title={t("einrichtung.mikrofon.titel")} text={t(failureKey(state.failure ?? ""))} {...retryFooter}>{deviceLine()}</GuideFrame>;
  }
  const frame = { stepBar, title: verdictTitle(probe), text: verdictBody(probe) };
  switch (probe.outcome) {
    case "good":
      return (
        <GuideFrame {...frame} footerRight={<>
          <Knopf size={40} onClick={() => void testAgain()}>{t(`${d}.restart`)}</Knopf>
          <Knopf size={40} variant="voll" onClick={onNext}>{t("einrichtung.weiter")}</Knopf>
        </>}>
          <LevelMeter lit={state.peak} />
          {deviceLine()}
        </GuideFrame>
      );
    case "too_quiet":
      return (
        <GuideFrame {...frame} {...retryFooter}>
          <LevelMeter lit={state.peak} />
          {deviceLine(<RaiseButton state={state} onRaise={() => void check.raiseLevel()} />)}
          <QuietNote state={state} />
          <FailureLine state={state} />
        </GuideFrame>
      );
    case "suppressed":
      return (
        <GuideFrame {...frame} {...retryFooter}>
          <FixList probe={probe} device={device} />
          {deviceLine(<Knopf onClick={opener.sound}>{t(`${d}.suppressed.open`)}</Knopf>)}
          <NoSoundSettings missing={opener.missing} />
        </GuideFrame>
      );
    case "too_hot":
      return (
        <GuideFrame {...frame} {...retryFooter}>
          <FixList probe={probe} device={device} />
          <LevelMeter lit={state.peak} />
          {deviceLine()}
        </GuideFrame>
      );
    default:
      return (
        <GuideFrame {...frame} {...retryFooter}>
          <FixList probe={probe} device={device} />
          {deviceLine(<Knopf onClick={opener.privacy}>{t(`${d}.nothing.openPrivacy`)}</Knopf>)}
          <NoSoundSettings missing={opener.missing} />
        </GuideFrame>
      );
  }
}
