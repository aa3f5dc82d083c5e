// The update the core knows of and the flow of checking, downloading and
// installing it, shared by the version foot, the update dialog and About.
import { createStore } from "zustand/vanilla";
import type { AvailableUpdate } from "../../bindings";
import { commands, events, listen } from "../../lib/runtime";
import { useStore } from "../stores/use-store";

export type UpdateFlow =
  | { step: "idle" | "checking" | "current" | "error" | "noPlatform" | "installError" }
  | { step: "available" | "installing"; found: AvailableUpdate }
  | { step: "downloading"; found: AvailableUpdate; percent: number | null };

export type CheckResult = "found" | "current" | "noPlatform" | "error";

export type UpdaterState = {
  found: AvailableUpdate | null;
  known: AvailableUpdate | "current" | null;
  flow: UpdateFlow;
  init(): () => void;
  check(): Promise<CheckResult>;
  checkQuietly(): Promise<void>;
  show(): Promise<void>;
  later(): void;
  install(update: AvailableUpdate): Promise<void>;
};

export const progressPercent = (downloaded: number, total: number | null) =>
  total ? Math.min(100, Math.round((downloaded / total) * 100)) : null;

export function createUpdaterStore() {
  return createStore<UpdaterState>()((set, get) => {
    const record = (found: AvailableUpdate | null) => set({ found, known: found ?? "current" });
    const pending = () => commands.updaterPending().catch(() => null);
    return {
      found: null,
      known: null,
      flow: { step: "idle" },

      init() {
        let live = true;
        void pending().then((update) => {
          if (live && update && !get().found) set({ found: update, known: update });
        });
        const subscriptions = [
          events.updateState.listen((p) => record(p?.found ?? null)),
          events.updaterProgress.listen((p) => {
            const flow = get().flow;
            if (flow.step === "downloading" && p) set({ flow: { ...flow, percent: progressPercent(p.downloaded, p.total) } });
          }),
        ].map((s) => s.catch(() => () => {}));
        return () => {
          live = false;
          void Promise.all(subscriptions).then((all) => all.forEach((unlisten) => unlisten()));
        };
      },

      async check() {
        set({ flow: { step: "checking" } });
        try {
          const answer = await commands.updaterCheck();
          if (answer.status === "error") {
            const step = answer.error === "no_platform" ? "noPlatform" : "error";
            set({ flow: { step } });
            return step;
          }
          record(answer.data);
          if (answer.data) {
            set({ flow: { step: "available", found: answer.data } });
            return "found";
          }
          set({ flow: { step: "current" } });
          return "current";
        } catch {
          set({ flow: { step: "error" } });
          return "error";
        }
      },

      async checkQuietly() {
        try {
          const answer = await commands.updaterCheck();
          if (answer.status === "ok") record(answer.data);
        } catch {
          // The About row only records what a quiet check found.
        }
      },

      async show() {
        const update = get().found ?? (await pending());
        if (update) set({ flow: { step: "available", found: update } });
      },

      later: () => set({ flow: { step: "idle" } }),

      async install(update) {
        set({ flow: { step: "downloading", found: update, percent: null } });
        try {
          const answer = await commands.updaterInstall();
          if (answer.status === "ok") {
            set({ flow: { step: "installing", found: update } });
            return;
          }
        } catch {
          // Reported as the failed installation below.
        }
        set({ found: null, known: null, flow: { step: "installError" } });
      },
    };
  });
}

export const updaterStore = createUpdaterStore();

export function useUpdater<T>(select: (state: UpdaterState) => T): T {
  return useStore(updaterStore, select);
}

// A notice card's "show the update" reaches the window at any time; the
// store answers it for the life of the page.
export function listenForShowUpdate(store = updaterStore) {
  return listen("show-update", () => void store.getState().show());
}
