// The first-run guide: account, microphone access, microphone, recognition
// and dictation, each step skipped when it is already satisfied, then the
// closing page.
import { useEffect, useState } from "preact/hooks";
import { commands } from "../../../lib/runtime";
import { AccountStep } from "./AccountStep";
import { ClosingPage } from "./ClosingPage";
import { DictationStep } from "./DictationStep";
import { StepBar } from "./GuideFrame";
import { MicrophoneAccessStep } from "./MicrophoneAccessStep";
import { MicrophoneStep } from "./MicrophoneStep";
import { RecognitionStep } from "./RecognitionStep";
import { nextStep, permissionPasses, type RecognitionChoice, type StepId } from "./steps";
import "./guide.css";

export type FirstRunGuideProps = {
  // The device may dictate now (the account step signed in).
  onSignedIn: () => void;
  // The guide reached its dictation step: the dictation services may start.
  onDictationReady: () => void;
  // The guide is done: the application shows.
  onFinished: () => void;
};

async function signedIn(): Promise<boolean> {
  try {
    const answer = await commands.accountGate();
    return answer.status === "ok" && answer.data === "allowed";
  } catch (e) {
    console.error("Failed to read the account gate:", e);
    return false;
  }
}

async function microphoneAllowed(): Promise<boolean> {
  try {
    return permissionPasses(await commands.getWindowsMicrophonePermissionStatus());
  } catch (e) {
    console.error("Failed to check a permission:", e);
    return true;
  }
}

// The steps already satisfied when the guide opens.
export async function satisfiedSteps(): Promise<Set<StepId>> {
  const [account, access] = await Promise.all([signedIn(), microphoneAllowed()]);
  const done = new Set<StepId>();
  if (account) done.add("konto");
  if (access) done.add("mikrofonzugriff");
  return done;
}

type Place = { done: Set<StepId>; current: StepId | null };

export function FirstRunGuide({ onSignedIn, onDictationReady, onFinished }: FirstRunGuideProps) {
  const [place, setPlace] = useState<Place | null>(null);
  const [choice, setChoice] = useState<RecognitionChoice>("server");

  useEffect(() => {
    let live = true;
    void satisfiedSteps().then((done) => live && setPlace({ done, current: nextStep(done) }));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (place?.current === "diktieren") onDictationReady();
  }, [place?.current]);

  if (!place) return <main class="bildschirm" />;
  const { done, current } = place;
  const goOn = () => setPlace({ done, current: nextStep(done, current ?? undefined) });
  const goTo = (step: StepId) => setPlace({ done, current: step });
  const stepBar = <StepBar current={current} />;
  switch (current) {
    case "konto":
      return <AccountStep stepBar={stepBar} onSignedIn={() => { onSignedIn(); goOn(); }} />;
    case "mikrofonzugriff":
      return <MicrophoneAccessStep stepBar={stepBar} onGranted={goOn} />;
    case "mikrofon":
      return <MicrophoneStep stepBar={stepBar} onNext={goOn} />;
    case "erkennung":
      return <RecognitionStep stepBar={stepBar} choice={choice} onChoose={setChoice} onNext={goOn} />;
    case "diktieren":
      return <DictationStep stepBar={stepBar} onBack={() => goTo("erkennung")} onNext={goOn} />;
    default:
      return <ClosingPage stepBar={stepBar} choice={choice} onFinished={onFinished} />;
  }
}
