// The capture of a new combination for one hotkey binding. With the
// keyboard hook the core reports the keys pressed anywhere; with the
// framework's global-shortcut service the window listens itself, and the
// binding is taken off meanwhile so its old combination starts nothing.
import { commands, listenTo, t, type Unlisten } from "../../lib/runtime";
import { settingsStore } from "../stores/settings";
import { toast } from "../toasts";
import { finishCombination, keyName } from "./key-names";

export type CaptureState = {
  capturing: boolean;
  // The combination as pressed so far.
  keys: string[];
  // The finished combination, or null.
  pending: string | null;
};

const IDLE: CaptureState = { capturing: false, keys: [], pending: null };

const usesHook = () => settingsStore.getState().getSetting("keyboard_implementation") === "zindle_keys";
const currentCombination = (id: string) => settingsStore.getState().getSetting("bindings")?.[id]?.current_binding ?? "";

// Keys the dialog keeps for itself while nothing is held.
const DIALOG_KEYS = new Set(["Tab", "Enter", " ", "Space"]);
const HOOK_IGNORED = new Set(["tab", "enter", "return", "space", "escape"]);

export class ShortcutCapture {
  private state: CaptureState = IDLE;
  private previous = "";
  private held = new Set<string>();
  private hook = false;
  private unlisten: Unlisten | null = null;
  private listening = false;
  private readonly listeners = new Set<(state: CaptureState) => void>();

  constructor(readonly bindingId: string, private readonly target: Window = window) {}

  get snapshot(): CaptureState {
    return this.state;
  }

  subscribe(listener: (state: CaptureState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(changes: Partial<CaptureState>) {
    this.state = { ...this.state, ...changes };
    for (const listener of this.listeners) listener(this.state);
  }

  async start(): Promise<void> {
    if (this.state.capturing) return;
    this.previous = currentCombination(this.bindingId);
    this.held.clear();
    this.set({ keys: [], pending: null });
    this.hook = usesHook();
    if (this.hook) {
      try {
        const answer = await commands.startZindleKeysRecording(this.bindingId);
        if (answer.status === "error") throw answer.error;
      } catch (e) {
        console.error("Failed to start recording the shortcut:", e);
        toast.error(t("settings.general.shortcut.errors.set"));
        return;
      }
      this.set({ capturing: true });
      this.listenToHook();
      return;
    }
    commands.suspendBinding(this.bindingId).then(
      (answer) => answer.status === "error" && console.warn("Failed to suspend the shortcut:", answer.error),
      (e) => console.warn("Failed to suspend the shortcut:", e),
    );
    this.set({ capturing: true });
    this.listenToWindow();
  }

  async apply(): Promise<void> {
    const pending = this.state.pending;
    const changed = pending !== null && pending !== this.previous;
    // With the framework's service a new combination registers itself when
    // it is stored, so the binding is not resumed first.
    if (this.state.capturing && (!changed || this.hook)) this.stop(false);
    else this.stopListening();
    this.clear();
    if (!changed) return;
    const store = settingsStore.getState();
    try {
      await store.updateBinding(this.bindingId, pending);
    } catch (e) {
      console.error("Failed to change the shortcut:", e);
      toast.error(t("settings.general.shortcut.errors.set"));
      if (!this.previous) return;
      try {
        await store.updateBinding(this.bindingId, this.previous);
      } catch (again) {
        console.error("Failed to restore the shortcut:", again);
        toast.error(t("settings.general.shortcut.errors.reset"));
      }
    }
  }

  cancel(): void {
    if (this.state.capturing) this.stop(false);
    this.clear();
  }

  // The owner goes away: a running capture stops quietly.
  dispose(): void {
    if (this.state.capturing) this.stop(true);
    this.clear();
    this.listeners.clear();
  }

  private clear() {
    this.held.clear();
    this.set(IDLE);
  }

  private stop(quiet: boolean) {
    this.stopListening();
    const failed = (what: string) => (e: unknown) => !quiet && console.warn(what, e);
    if (this.hook) commands.stopZindleKeysRecording().catch(failed("Failed to stop recording the shortcut:"));
    else commands.resumeBinding(this.bindingId).catch(failed("Failed to resume the shortcut:"));
  }

  private stopListening() {
    this.listening = false;
    this.unlisten?.();
    this.unlisten = null;
    this.target.removeEventListener("keydown", this.onKeyDown, true);
    this.target.removeEventListener("keyup", this.onKeyUp, true);
  }

  private listenToWindow() {
    this.target.addEventListener("keydown", this.onKeyDown, true);
    this.target.addEventListener("keyup", this.onKeyUp, true);
  }

  private listenToHook() {
    this.listening = true;
    listenTo("zindle-keys-event", (event) => this.onHookEvent(event)).then(
      (unlisten) => {
        // Capturing may have ended while the subscription was on its way.
        if (this.listening && !this.unlisten) this.unlisten = unlisten;
        else unlisten();
      },
      (e) => console.error("Failed to listen for key events:", e),
    );
  }

  private onHookEvent(event: { hotkey_string: string; is_key_down: boolean }) {
    if (!this.state.capturing) return;
    if (event.is_key_down) {
      if (!event.hotkey_string) return;
      const parts = event.hotkey_string.split("+");
      if (parts.length === 1 && HOOK_IGNORED.has(parts[0].toLowerCase())) return;
      this.set({ keys: parts });
    } else if (this.state.keys.length) {
      this.set({ pending: this.state.keys.join("+"), keys: [] });
    }
  }

  private readonly onKeyDown = (e: KeyboardEvent) => {
    if (e.repeat || e.key === "Escape") return;
    if (this.held.size === 0 && (DIALOG_KEYS.has(e.key) || DIALOG_KEYS.has(e.code))) return;
    e.preventDefault();
    e.stopPropagation();
    const name = keyName(e);
    const keys = this.held.size === 0 ? [] : this.state.keys;
    if (this.held.has(name)) return;
    this.held.add(name);
    this.set({ keys: keys.includes(name) ? keys : [...keys, name] });
  };

  private readonly onKeyUp = (e: KeyboardEvent) => {
    const name = keyName(e);
    if (!this.held.has(name)) return;
    e.preventDefault();
    e.stopPropagation();
    this.held.delete(name);
    if (this.held.size === 0 && this.state.keys.length) this.set({ pending: finishCombination(this.state.keys) });
  };
}
