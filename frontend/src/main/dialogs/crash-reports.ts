// The crash reports waiting for the user's answer: read on first draw and
// on every "crash-report-pending", sent or discarded one at a time.
import { createStore } from "zustand/vanilla";
import type { CrashReport } from "../../bindings";
import { commands, t } from "../../lib/runtime";
import { settingsStore } from "../stores/settings";
import { toast } from "../toasts";

export type CrashState = {
  reports: CrashReport[];
  always: boolean;
  busy: boolean;
  // The list has been read once (or could not be).
  loaded: boolean;
  load(): Promise<void>;
  setAlways(on: boolean): void;
  send(): Promise<void>;
  skip(): Promise<void>;
};

const crashErrorKeys = ["not_signed_in", "unreachable", "gone"];
export const crashErrorText = (label: unknown) => t(`crash.error.${typeof label === "string" && crashErrorKeys.includes(label) ? label : "other"}`);

export function createCrashState() {
  return createStore<CrashState>()((set, get) => {
    // By id: a reload during the send may have put another report first.
    const drop = (id: string) => set({ reports: get().reports.filter((r) => r.id !== id) });
    return {
      reports: [],
      always: false,
      busy: false,
      loaded: false,

      async load() {
        try {
          set({ reports: await commands.crashReportsPending() });
        } catch (e) {
          console.error("The crash reports could not be read:", e);
        } finally {
          set({ loaded: true });
        }
      },

      setAlways: (on) => set({ always: on }),

      async send() {
        const first = get().reports[0];
        if (!first) return;
        set({ busy: true });
        try {
          const answer = await commands.crashReportSend(first.id);
          if (answer.status === "error") {
            toast.error(crashErrorText(answer.error));
            set({ reports: [] });
            return;
          }
          if (!get().always) {
            drop(first.id);
            return;
          }
          try {
            await settingsStore.getState().updateSetting("crash_reports", "always");
          } catch {
            // The rest stay waiting; the sent one is gone.
            drop(first.id);
            return;
          }
          for (const report of get().reports.filter((r) => r.id !== first.id)) {
            const next = await commands.crashReportSend(report.id);
            if (next.status === "error") break;
          }
          set({ reports: [] });
        } catch (e) {
          console.error("The crash report could not be sent:", e);
        } finally {
          set({ busy: false });
        }
      },

      async skip() {
        const first = get().reports[0];
        if (!first) return;
        set({ busy: true });
        try {
          await commands.crashReportDiscard(first.id);
          drop(first.id);
        } catch (e) {
          console.error("The crash report could not be discarded:", e);
        } finally {
          set({ busy: false });
        }
      },
    };
  });
}

export const crashState = createCrashState();
