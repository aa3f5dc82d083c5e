// The notice card's state. Show and hide apply in arrival order: a show
// whose language and theme reads finish after a newer show or hide is
// stale, and the mount-time answer counts only while no event has come.
import type { Notice } from "../bindings";

export type NoticeState = { card: Notice | null; visible: boolean; busy: boolean };

export class NoticeController {
  private current: NoticeState = { card: null, visible: false, busy: false };
  private sequence = 0;
  private eventSeen = false;
  private readonly listeners = new Set<(state: NoticeState) => void>();

  constructor(private readonly refresh: () => Promise<void>) {}

  get state(): NoticeState {
    return this.current;
  }

  subscribe(listener: (state: NoticeState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(change: Partial<NoticeState>) {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener(this.current);
  }

  show(card: Notice): Promise<void> {
    this.eventSeen = true;
    return this.present(card);
  }

  // The card the core had on screen before the page listened.
  showCurrent(card: Notice | null | undefined): Promise<void> {
    if (this.eventSeen || !card) return Promise.resolve();
    return this.present(card);
  }

  private async present(card: Notice): Promise<void> {
    const mine = ++this.sequence;
    await this.refresh().catch(() => {});
    if (mine !== this.sequence) return;
    this.update({ card, busy: false, visible: true });
  }

  hide(): void {
    this.eventSeen = true;
    ++this.sequence;
    this.update({ visible: false });
  }

  // Returns false when a take-back is already running.
  beginBusy(): boolean {
    if (this.current.busy) return false;
    this.update({ busy: true });
    return true;
  }

  fadeOut(): void {
    this.update({ visible: false });
  }
}
