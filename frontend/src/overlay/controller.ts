// The overlay's state, fed by the core's events in arrival order. A show
// refreshes language, theme and position first; a refresh that completes
// after a newer hide is stale and never fades the pill back in.
export type OverlayState = {
  visible: boolean;
  state: string;
  position: "top" | "bottom";
  levels: number[];
  silent: boolean;
  command: { active: boolean; scope: string | null };
};

export const bandCount = 16;
export const barCount = 7;

export function initialOverlayState(): OverlayState {
  return {
    visible: false,
    state: "recording",
    position: "bottom",
    levels: new Array<number>(bandCount).fill(0),
    silent: false,
    command: { active: false, scope: null },
  };
}

export function smoothLevels(previous: number[], frame: readonly number[]): number[] {
  return previous.map((value, band) => 0.7 * value + 0.3 * (Number(frame[band]) || 0));
}

// Whole pixels: a bar drawn at a fraction of a pixel is drawn afresh for
// every change of the fraction.
export function barHeight(level: number, silent: boolean): number {
  if (silent) return 2;
  return Math.round(Math.max(3, Math.min(15, 3 + Math.pow(Math.max(0, level), 0.7) * 12)));
}

function drawnBars(levels: readonly number[], silent: boolean): string {
  return levels.slice(0, barCount).map((level) => barHeight(level, silent)).join(",");
}

export type Refresh = () => Promise<void>;

export class OverlayController {
  private current = initialOverlayState();
  private sequence = 0;
  private hiddenAt = 0;
  private latestShown = "recording";
  private readonly listeners = new Set<(state: OverlayState) => void>();
  private readonly levelListeners = new Set<(levels: readonly number[]) => void>();

  constructor(private readonly refresh: Refresh) {}

  get state(): OverlayState {
    return this.current;
  }

  subscribe(listener: (state: OverlayState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<OverlayState>) {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener(this.current);
  }

  async show(state: string): Promise<void> {
    const mine = ++this.sequence;
    this.latestShown = state;
    // A show clears "no signal" when it arrives, not when its reads are
    // done: a mic-dead that comes in meanwhile is newer and stands.
    this.update({ silent: false });
    await this.refresh().catch(() => {});
    if (mine < this.hiddenAt) return;
    this.update({ state: this.latestShown, visible: true });
  }

  hide(): void {
    this.hiddenAt = ++this.sequence;
    this.update({ visible: false });
  }

  setPosition(position: unknown): void {
    this.update({ position: position === "top" ? "top" : "bottom" });
  }

  mode(payload: { command?: boolean; scope?: string | null } | null | undefined): void {
    this.update({ command: { active: payload?.command === true, scope: payload?.scope ?? null } });
  }

  // The level bars' own listeners: a level frame comes tens of times a
  // second, and redrawing the whole pill for each (the page's render, its
  // style and paint in the software renderer) cost the web process about a
  // second of processor per dictation. Only the bars listen, and only when
  // a drawn bar changes.
  subscribeLevels(listener: (levels: readonly number[]) => void): () => void {
    this.levelListeners.add(listener);
    return () => this.levelListeners.delete(listener);
  }

  level(frame: unknown): void {
    const levels = smoothLevels(this.current.levels, Array.isArray(frame) ? frame : []);
    const changed = drawnBars(levels, this.current.silent) !== drawnBars(this.current.levels, this.current.silent);
    this.current = { ...this.current, levels };
    if (changed) for (const listener of this.levelListeners) listener(levels);
  }

  dead(payload: unknown): void {
    this.update({ silent: payload === true });
  }
}
