import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Notice } from "../bindings";
import { pasteKeysLabel } from "../lib/keys";
import { t } from "../lib/language";
import type { NoticeController, NoticeState } from "./controller";
import { cardTexts } from "./texts";

export type NoticeActions = {
  dismiss(id: number): void;
  takeBack(card: Notice): Promise<unknown>;
  act(card: Notice): Promise<unknown>;
  fit(height: number): void;
};

function useControllerState(controller: NoticeController): NoticeState {
  const [state, setState] = useState(controller.state);
  useEffect(() => controller.subscribe(setState), [controller]);
  return state;
}

// Sends the card's height whenever a card is drawn, its id changes, or its
// rendered height changes.
function useFitToCard(card: Notice | null, fit: (height: number) => void) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !card) return;
    let last = -1;
    const send = () => {
      const height = element.getBoundingClientRect().height;
      if (height === last) return;
      last = height;
      fit(height);
    };
    send();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(send);
    observer.observe(element);
    return () => observer.disconnect();
  }, [card, fit]);
  return ref;
}

export function NoticePage({ controller, actions }: { controller: NoticeController; actions: NoticeActions }) {
  const state = useControllerState(controller);
  const card = state.card;
  const ref = useFitToCard(card, actions.fit);
  if (!card) return <div class="notice-page" />;

  const texts = cardTexts(card, t, pasteKeysLabel(t));
  const dismiss = () => {
    controller.fadeOut();
    actions.dismiss(card.id);
  };
  const onButton = (event: MouseEvent) => {
    event.stopPropagation();
    if (card.undo) {
      if (!controller.beginBusy()) return;
      void actions.takeBack(card).catch(() => {}).finally(dismiss);
    } else if (card.action) {
      void actions.act(card).catch(() => {}).finally(dismiss);
    }
  };

  return (
    <div class="notice-page" onClick={dismiss}>
      <div ref={ref} class={`card ${card.level}${state.visible ? " visible" : ""}`} data-id={card.id}>
        <span class="dot" />
        <div class="text">
          <div class="title">{texts.title}</div>
          {texts.body !== null && <div class="body">{texts.body}</div>}
          {texts.button !== null && (
            <button type="button" class="button" disabled={state.busy} onClick={onButton}>
              {texts.button}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
