import { useEffect, useState } from "preact/hooks";
import { Copy, TriangleAlert, X } from "lucide-preact";
import { barCount, barHeight, type OverlayController, type OverlayState } from "./controller";
import { t } from "../lib/language";
import { isOverlayOutcome, overlayStage } from "../lib/overlay-stage";
import { pasteKeysLabel } from "../lib/keys";

const takingLongerMs = 3000;

function useControllerState(controller: OverlayController): OverlayState {
  const [state, setState] = useState(controller.state);
  useEffect(() => controller.subscribe(setState), [controller]);
  return state;
}

function useTakingLonger(active: boolean): boolean {
  const [longer, setLonger] = useState(false);
  useEffect(() => {
    setLonger(false);
    if (!active) return;
    const timer = setTimeout(() => setLonger(true), takingLongerMs);
    return () => clearTimeout(timer);
  }, [active]);
  return longer;
}

function Bars({ levels, silent }: { levels: number[]; silent: boolean }) {
  return (
    <div class={silent ? "bars silent" : "bars"} aria-hidden="true">
      {levels.slice(0, barCount).map((level, i) => (
        <span key={i} class="bar" style={{ height: `${barHeight(level, silent)}px` }} />
      ))}
    </div>
  );
}

export function Overlay({ controller, onCancel }: { controller: OverlayController; onCancel: () => void }) {
  const state = useControllerState(controller);
  const stage = overlayStage(state.state);
  const longer = useTakingLonger(state.visible && stage === "working");
  const command = state.command.active && stage !== "ended";

  let content;
  if (stage === "starting") {
    content = [<span class="dot warming" />, <span class="label">{t("overlay.starting")}</span>];
  } else if (stage === "working") {
    content = [
      <span class="dot busy" />,
      <span class="label">{t(command ? "overlay.commandWorking" : "overlay.working")}</span>,
      longer ? <span class="aside">{t("overlay.takingLonger")}</span> : null,
    ];
  } else if (stage === "ended" && isOverlayOutcome(state.state)) {
    const Icon = state.state === "clipboard" ? Copy : state.state === "failed" ? TriangleAlert : X;
    const size = state.state === "clipboard" ? 14 : state.state === "failed" ? 16 : 12;
    content = [
      <Icon class="icon" size={size} aria-hidden="true" />,
      <span class="label">{t(`overlay.${state.state}`)}</span>,
      state.state === "clipboard" ? <span class="aside hint">{t("overlay.clipboardHint", { keys: pasteKeysLabel(t) })}</span> : null,
    ];
  } else {
    const label = state.silent ? "overlay.noSignal" : command ? "overlay.commandListening" : "overlay.listening";
    const scope = !state.silent && state.command.scope
      ? t(state.command.scope === "selection" ? "overlay.scopeSelection" : "overlay.scopeLastDictation")
      : null;
    content = [
      <button type="button" class="cancel" aria-label={t("overlay.cancel")} title={t("overlay.cancel")} onClick={onCancel}>
        <X size={10} strokeWidth={2.2} aria-hidden="true" />
      </button>,
      <Bars levels={state.levels} silent={state.silent} />,
      <span class="label">{t(label)}</span>,
      scope ? <span class="scope">{scope}</span> : null,
    ];
  }

  return (
    <div class={`stage ${state.position}`}>
      <div
        class={`pill ${stage}${command ? " command" : ""}${state.silent ? " silent" : ""} outcome-${state.state}${state.visible ? " visible" : ""}`}
        role="status"
        data-stage={stage}
        data-state={state.state}
      >
        {content}
      </div>
    </div>
  );
}
