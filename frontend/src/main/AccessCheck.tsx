// The start-up access check of a returning user: the application shows at
// once unless the system refuses this program the microphone; then the
// window comes up with the guide's access step until access is given.
import { useEffect, useState } from "preact/hooks";
import { commands } from "../lib/runtime";
import { MicrophoneAccessStep } from "./pages/guide/MicrophoneAccessStep";

export function AccessCheck({ onFinished }: { onFinished: () => void }) {
  const [refused, setRefused] = useState(false);
  useEffect(() => {
    let live = true;
    commands.getWindowsMicrophonePermissionStatus().then(
      (status) => status.supported && status.overall_access === "denied",
      () => false,
    ).then((denied) => {
      if (!live) return;
      if (!denied) return onFinished();
      commands.showMainWindowCommand().catch(() => {});
      setRefused(true);
    });
    return () => {
      live = false;
    };
  }, []);
  return refused ? <MicrophoneAccessStep onGranted={onFinished} /> : <main class="bildschirm" />;
}
