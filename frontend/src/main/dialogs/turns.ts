// The frame's dialogs take turns: one shows at a time, and the next opens
// when it is closed. When several wait, the start-up order decides: the
// crash report of the last run, then the release notes of this version,
// then an update, then the licences the user asked for. Nothing opens
// before the start-up checks (crash reports, release notes) have answered,
// so that order holds however their answers arrive.
import { useLayoutEffect } from "preact/hooks";
import { createStore } from "zustand/vanilla";
import { useStore } from "../stores/use-store";

export const DIALOG_ORDER = ["crash", "whatsNew", "update", "licences"] as const;
export type FrameDialog = (typeof DIALOG_ORDER)[number];

type Turns = { wanting: FrameDialog[]; unsettled: FrameDialog[]; shown: FrameDialog | null };

export const turnStore = createStore<Turns>()(() => ({ wanting: [], unsettled: [], shown: null }));

function nextShown({ wanting, unsettled, shown }: Turns): FrameDialog | null {
  if (shown && wanting.includes(shown)) return shown;
  if (unsettled.length) return null;
  return DIALOG_ORDER.find((name) => wanting.includes(name)) ?? null;
}

const withOrWithout = (list: FrameDialog[], name: FrameDialog, on: boolean) =>
  on ? (list.includes(name) ? list : [...list, name]) : list.filter((n) => n !== name);

function report(name: FrameDialog, wants: boolean, settled: boolean) {
  const now = turnStore.getState();
  const next = { ...now, wanting: withOrWithout(now.wanting, name, wants), unsettled: withOrWithout(now.unsettled, name, !settled) };
  turnStore.setState({ ...next, shown: nextShown(next) });
}

// Whether dialog `name` may show now. `wants`: it has something to show;
// `settled`: its start-up check has answered (always, for the others).
export function useTurn(name: FrameDialog, wants: boolean, settled = true): boolean {
  useLayoutEffect(() => report(name, wants, settled), [name, wants, settled]);
  useLayoutEffect(() => () => report(name, false, true), [name]);
  return useStore(turnStore, (s) => s.shown === name) && wants;
}
