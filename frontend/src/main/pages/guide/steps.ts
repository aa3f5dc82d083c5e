// The guide's steps, their order and the states the step bar shows.
import type { AppSettings, WindowsMicrophonePermissionStatus } from "../../../bindings";

export const STEPS = ["konto", "mikrofonzugriff", "mikrofon", "erkennung", "diktieren"] as const;
export type StepId = (typeof STEPS)[number];
export type StepState = "fertig" | "aktiv" | "offen";
export type RecognitionChoice = "server" | "lokal";

// The first step after `current` (from the start when undefined) that is
// not done; null is the closing page.
export function nextStep(done: ReadonlySet<StepId>, current?: StepId): StepId | null {
  const from = current === undefined ? 0 : STEPS.indexOf(current) + 1;
  return STEPS.slice(from).find((s) => !done.has(s)) ?? null;
}

// Before the current step: done; the closing page (null) counts every step done.
export function stepState(step: StepId, current: StepId | null): StepState {
  if (current === null) return "fertig";
  const at = STEPS.indexOf(current);
  const here = STEPS.indexOf(step);
  return here < at ? "fertig" : here === at ? "aktiv" : "offen";
}

export const permissionPasses = (status: WindowsMicrophonePermissionStatus) => !status.supported || status.overall_access !== "denied";

// The binding the user dictates with: the one with the text clean-up when
// clean-up is on and that binding exists.
export function dictationBinding(settings: AppSettings | null): { id: string; combination: string } {
  const bindings = settings?.bindings ?? {};
  const id = settings?.post_process_enabled !== false && bindings.transcribe_with_post_process ? "transcribe_with_post_process" : "transcribe";
  return { id, combination: bindings[id]?.current_binding ?? "" };
}
