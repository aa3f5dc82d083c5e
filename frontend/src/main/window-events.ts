// The core's events that act on the whole main window, whatever screen
// fills it. (The stores keep their own subscriptions for their data.)
import type { DictationGate, ModelStateEvent } from "../bindings";
import { listen, t, type Unlisten } from "../lib/runtime";
import { navigationStore } from "./stores/navigation";
import { settingsStore } from "./stores/settings";
import { toast } from "./toasts";

export type WindowEventHandlers = { onGateChanged: (gate: DictationGate) => void };

export function modelStateChanged(event: ModelStateEvent | null) {
  if (event?.event_type !== "loading_failed") return;
  console.error("The recognition model could not be loaded:", event.model_id, event.error);
  toast.error(t("errors.localRecognitionFailedTitle"), { description: t("errors.localRecognitionFailed") });
}

export function subscribeWindowEvents({ onGateChanged }: WindowEventHandlers): Promise<Unlisten[]> {
  const nav = () => navigationStore.getState();
  const refresh = () => void settingsStore.getState().refreshSettings().catch(() => {});
  const table: [string, (payload: unknown) => void][] = [
    ["model-state-changed", (p) => modelStateChanged(p as ModelStateEvent | null)],
    ["replacement-learned", refresh],
    ["word-learned", refresh],
    ["open-microphone-doctor", () => nav().requestMicDoctor()],
    ["open-account", () => nav().requestAccount()],
    ["open-recognition", () => nav().showSettingsCategory("datenschutz")],
    ["open-support", () => nav().setActiveView("support")],
    ["account-gate-changed", (p) => {
      if (p === "allowed" || p === "sign_in_required") onGateChanged(p);
    }],
  ];
  return Promise.all(table.map(([event, handle]) => listen(event, (record) => handle(record.payload))));
}
