import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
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

// The bars are drawn straight into their elements from the controller's
// level frames, without a render of the pill (see subscribeLevels).
function Bars({ controller, silent }: { controller: OverlayController; silent: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const draw = (levels: readonly number[]) => {
      const bars = ref.current?.children;
      if (!bars) return;
      for (let i = 0; i < bars.length; i++) {
        const height = `${barHeight(levels[i] ?? 0, silent)}px`;
        const bar = bars[i] as HTMLElement;
        if (bar.style.height !== height) bar.style.height = height;
      }
    };
    draw(controller.state.levels);
    return controller.subscribeLevels(draw);
  }, [controller, silent]);
  return (
    <div ref={ref} class={silent ? "bars silent" : "bars"} aria-hidden="true">
      {Array.from({ length: barCount }, (_, i) => (
        <span key={i} class="bar" />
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
      <Bars controller={controller} silent={state.silent} />,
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
