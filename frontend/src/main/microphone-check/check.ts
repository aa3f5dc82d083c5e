// One microphone check: five seconds of listening with the live level, the
// core's verdict, and raising the input level after a quiet one.
import type { MicrophoneProbe } from "../../bindings";
import { commands, listenTo, type Unlisten } from "../../lib/runtime";
import { LISTEN_SECONDS, TARGET_INPUT_LEVEL, litSegments, silentLevels, smoothLevels } from "./levels";

export type CheckPhase = "idle" | "listening" | "result";

export type CheckState = {
  phase: CheckPhase;
  remaining: number;
  levels: number[];
  peak: number;
  probe: MicrophoneProbe | null;
  failure: string | null;
  raising: boolean;
  raisedTo: number | null;
};

export const initialCheckState = (): CheckState => ({
  phase: "idle", remaining: LISTEN_SECONDS, levels: silentLevels(), peak: 0, probe: null, failure: null, raising: false, raisedTo: null,
});

const describe = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class MicrophoneCheck {
  private state = initialCheckState();
  private running = false;
  private gone = false;
  private countdown: ReturnType<typeof setInterval> | undefined;
  private unlisten: Unlisten | null = null;
  private readonly listeners = new Set<(state: CheckState) => void>();

  get snapshot(): CheckState {
    return this.state;
  }

  subscribe(listener: (state: CheckState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(changes: Partial<CheckState>) {
    if (this.gone) return;
    this.state = { ...this.state, ...changes };
    for (const listener of this.listeners) listener(this.state);
  }

  // The meter follows the level messages for the life of the owner.
  async follow(): Promise<void> {
    try {
      const unlisten = await listenTo("mic-level", (levels) => this.onLevels(levels));
      if (this.gone) unlisten();
      else this.unlisten = unlisten;
    } catch (e) {
      console.error("Failed to follow the microphone level:", e);
    }
  }

  private onLevels(incoming: number[]) {
    const levels = smoothLevels(this.state.levels, Array.isArray(incoming) ? incoming : []);
    const peak = this.running ? Math.max(this.state.peak, litSegments(levels)) : this.state.peak;
    this.set({ levels, peak });
  }

  async run(): Promise<void> {
    if (this.running || this.gone) return;
    this.running = true;
    this.set({ phase: "listening", probe: null, failure: null, raisedTo: null, peak: 0, remaining: LISTEN_SECONDS, levels: silentLevels() });
    this.countdown = setInterval(() => {
      const remaining = Math.max(0, this.state.remaining - 1);
      this.set({ remaining });
      if (remaining === 0) clearInterval(this.countdown);
    }, 1000);
    try {
      const started = await commands.startMicrophoneLevelPreview();
      if (started.status === "error") console.warn("Level preview failed to start:", started.error);
    } catch (e) {
      console.warn("Level preview failed to start:", e);
    }
    let probe: MicrophoneProbe | null = null;
    let failure: string | null = null;
    try {
      const answer = await commands.runMicrophoneProbe();
      if (answer.status === "ok") probe = answer.data;
      else {
        console.error("The microphone probe failed:", answer.error);
        failure = String(answer.error);
      }
    } catch (e) {
      failure = describe(e);
    }
    if (!this.gone) {
      try {
        const stopped = await commands.stopMicrophoneLevelPreview();
        if (stopped.status === "error") console.warn("Failed to stop the level preview:", stopped.error);
      } catch (e) {
        console.warn("Failed to stop the level preview:", e);
      }
    }
    clearInterval(this.countdown);
    this.running = false;
    this.set({ phase: "result", probe, failure });
  }

  // Returns whether the level was raised.
  async raiseLevel(): Promise<boolean> {
    if (this.state.raising) return false;
    this.set({ raising: true });
    let raised = false;
    try {
      const answer = await commands.setMicrophoneInputLevel(TARGET_INPUT_LEVEL);
      if (answer.status === "ok") {
        this.set({ raisedTo: answer.data?.percent ?? TARGET_INPUT_LEVEL });
        raised = true;
      } else {
        this.set({ failure: String(answer.error) });
      }
    } catch (e) {
      this.set({ failure: describe(e) });
    }
    this.set({ raising: false });
    return raised;
  }

  // The owner goes: a running check stops its level preview at once; the
  // probe ends in the back end and its answer is dropped.
  dispose(): void {
    if (this.running) commands.stopMicrophoneLevelPreview().catch(() => {});
    this.gone = true;
    clearInterval(this.countdown);
    this.unlisten?.();
    this.unlisten = null;
    this.listeners.clear();
  }
}

// Texts of a verdict: the key segment under tabDiktat.doctor.
export const VERDICT_KEYS: Record<MicrophoneProbe["outcome"], string> = {
  good: "good", too_quiet: "quiet", suppressed: "suppressed", too_hot: "hot", nothing_heard: "nothing",
};

export function failureKey(failure: string): string {
  if (failure === "interrupted") return "tabDiktat.doctor.error.busy";
  if (failure === "too_short") return "tabDiktat.doctor.error.tooShort";
  return "tabDiktat.doctor.error.failed";
}
