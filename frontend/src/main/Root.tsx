// The main window's root: the start check, the choice of the screen that
// fills the window, the start of the dictation services, the debug switch
// and the window-wide events.
import { useEffect, useRef, useState } from "preact/hooks";
import type { DictationGate } from "../bindings";
import { commands, i18n } from "../lib/runtime";
import { AccessCheck } from "./AccessCheck";
import { AppFrame } from "./AppFrame";
import { FirstRunGuide } from "./pages/guide/FirstRunGuide";
import { SignInScreen } from "./pages/signin/SignInScreen";
import { settingsStore } from "./stores/settings";
import { Toaster } from "./toasts";
import { subscribeWindowEvents } from "./window-events";

export type Phase = "einrichtung" | "zugriff" | "app";

export async function startCheck(setGate: (gate: DictationGate) => void): Promise<Phase> {
  try {
    const gate = await commands.accountGate();
    if (gate.status === "ok") setGate(gate.data);
  } catch (e) {
    console.error("Failed to read the account gate:", e);
  }
  try {
    const answer = await commands.getAppSettings();
    return answer.status === "ok" && answer.data.onboarding_completed === true ? "zugriff" : "einrichtung";
  } catch (e) {
    console.error("Failed to check onboarding status:", e);
    return "einrichtung";
  }
}

function startDictationServices() {
  const failed = (e: unknown) => console.error("Failed to initialize:", e);
  const warnOnError = (answer: { status: string; error?: unknown }) => {
    if (answer.status === "error") console.warn("Failed to initialize:", answer.error);
  };
  commands.initializeInputSimulator().then(warnOnError, failed);
  commands.initializeShortcuts().then(warnOnError, failed);
  const settings = settingsStore.getState();
  void settings.refreshAudioDevices();
  void settings.refreshOutputDevices();
}

// Ctrl (or the logo key) + Shift + D flips the debug mode.
export function isDebugSwitch(e: KeyboardEvent): boolean {
  return e.shiftKey && (e.ctrlKey || e.metaKey) && (e.key === "d" || e.key === "D");
}

function toggleDebugMode() {
  const settings = settingsStore.getState();
  settings.updateSetting("debug_mode", !(settings.getSetting("debug_mode") ?? false)).catch(() => {});
}

export function Root() {
  const [phase, setPhase] = useState<Phase | null>(null);
  const [dictationReady, setDictationReady] = useState(false);
  const [gate, setGate] = useState<DictationGate | null>(null);
  const initialised = useRef(false);
  const [, redraw] = useState(0);

  useEffect(() => {
    commands.mainWindowAlive().catch(() => {});
    void settingsStore.getState().initialize();
    void startCheck(setGate).then(setPhase);
    const onLanguage = () => redraw((n) => n + 1);
    i18n.on("languageChanged", onLanguage);
    const onKey = (e: KeyboardEvent) => {
      if (!isDebugSwitch(e)) return;
      e.preventDefault();
      e.stopPropagation();
      toggleDebugMode();
    };
    window.addEventListener("keydown", onKey, true);
    const subscribed = subscribeWindowEvents({ onGateChanged: setGate }).catch((e) => {
      console.error("Failed to subscribe to the window's events:", e);
      return [];
    });
    return () => {
      i18n.off("languageChanged", onLanguage);
      window.removeEventListener("keydown", onKey, true);
      void subscribed.then((all) => all.forEach((unlisten) => unlisten()));
    };
  }, []);

  useEffect(() => {
    if ((phase === "app" || dictationReady) && gate !== "sign_in_required" && !initialised.current) {
      initialised.current = true;
      startDictationServices();
    }
  }, [phase, dictationReady, gate]);

  if (phase === null) return null;
  const allowed = () => setGate("allowed");
  const toApp = () => setPhase("app");
  let screen;
  if (phase === "einrichtung") screen = <FirstRunGuide onSignedIn={allowed} onDictationReady={() => setDictationReady(true)} onFinished={toApp} />;
  else if (phase === "zugriff") screen = <AccessCheck onFinished={toApp} />;
  else if (gate === "sign_in_required") screen = <SignInScreen onCompleted={allowed} />;
  else screen = <AppFrame />;
  return (
    <>
      {screen}
      <Toaster />
    </>
  );
}
