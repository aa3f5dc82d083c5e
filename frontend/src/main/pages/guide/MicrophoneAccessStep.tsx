// The microphone-access step: asks the system for the microphone and waits
// until access is given. The guide shows it with its step bar; the start-up
// access check shows it alone.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Knopf } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import { toast } from "../../toasts";
import { GuideFrame } from "./GuideFrame";
import { permissionPasses } from "./steps";

export type MicrophoneAccessStepProps = {
  // Access is given: the application shows.
  onGranted: () => void;
  stepBar?: ComponentChildren;
};

type Phase = "frage" | "warten" | "gesperrt";

const POLL_MS = 1000;
const MAX_FAILED_CHECKS = 3;
const k = (key: string) => t(`einrichtung.zugriff.windows.${key}`);

export function MicrophoneAccessStep({ onGranted, stepBar }: MicrophoneAccessStepProps) {
  const [phase, setPhase] = useState<Phase>("frage");
  const failures = useRef(0);
  const granted = useRef(false);
  const polling = useRef(false);
  const latest = useRef(onGranted);
  latest.current = onGranted;

  // Answers whether the check passed; null when it failed with an error.
  const check = async (): Promise<boolean | null> => {
    try {
      const passes = permissionPasses(await commands.getWindowsMicrophonePermissionStatus());
      failures.current = 0;
      if (passes && !granted.current) {
        granted.current = true;
        latest.current();
      }
      return passes;
    } catch (e) {
      console.error("Failed to check the permission:", e);
      failures.current += 1;
      if (failures.current === MAX_FAILED_CHECKS) {
        toast.error(t("einrichtung.zugriff.fehlerPruefen"));
        polling.current = false;
      }
      return null;
    }
  };

  useEffect(() => {
    if (phase === "frage") return;
    polling.current = failures.current < MAX_FAILED_CHECKS;
    const timer = setInterval(() => {
      if (polling.current) void check();
    }, POLL_MS);
    const onFocus = () => void check().then((passed) => passed === false && setPhase("gesperrt"));
    window.addEventListener("focus", onFocus);
    return () => {
      clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [phase === "frage"]);

  const request = async () => {
    try {
      const answer = await commands.openMicrophonePrivacySettings();
      if (answer.status === "error") throw answer.error;
      failures.current = 0;
      setPhase("warten");
    } catch (e) {
      console.error("Failed to request the permission:", e);
      toast.error(t("einrichtung.zugriff.fehlerAnfordern"));
    }
  };

  const refused = phase === "gesperrt";
  return (
    <GuideFrame stepBar={stepBar} title={refused ? k("gesperrtTitel") : k("titel")} text={refused ? k("gesperrtText") : k("text")}
      footerLeft={phase === "warten" && <span class="warten" role="status"><span class="kreisel" aria-hidden="true" />{k("warten")}</span>}
      footerRight={<Knopf size={40} variant={phase === "warten" ? "rand" : "voll"} onClick={() => void request()}>{k("oeffnen")}</Knopf>}>
      <ol class="fixliste">
        <li>{k("schritt1")}</li>
        <li>{k("schritt2")}</li>
      </ol>
    </GuideFrame>
  );
}
