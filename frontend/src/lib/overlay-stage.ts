// What the overlay shows for a state word of the core.
export type OverlayStage = "starting" | "listening" | "working" | "ended";
export type OverlayOutcome = "clipboard" | "cancelled" | "failed";

export function isOverlayOutcome(state: string): state is OverlayOutcome {
  return state === "clipboard" || state === "cancelled" || state === "failed";
}

export function overlayStage(state: string): OverlayStage {
  if (isOverlayOutcome(state)) return "ended";
  if (state === "transcribing" || state === "processing") return "working";
  if (state === "starting") return "starting";
  return "listening";
}

export function outcomeLabelKey(outcome: OverlayOutcome): string {
  return `overlay.${outcome}`;
}
