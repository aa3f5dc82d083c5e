// What the desktop made of the hotkeys, for the shortcut settings and the
// guide: the trigger it bound where that is not the chosen combination, a
// binding it refused, and, on desktops where no program can take keys, how
// the user makes the hotkey there.
import { useEffect } from "preact/hooks";
import { createStore } from "zustand/vanilla";
import type { BindingState, HotkeyMechanism, ShortcutStatus } from "../../bindings";
import { commands, t } from "../../lib/runtime";
import { useSettings } from "../stores/settings";
import { useStore } from "../stores/use-store";

export const TOGGLE_COMMAND = "parlavo --toggle-transcription";
export const CANCEL_COMMAND = "parlavo --cancel";
const SWAY_MODE = "parlavo";

// `settled`: the core has answered (or failed to) at least once, so a page
// that waits for the desktop's facts knows there are none to come.
export const shortcutStatusStore = createStore<{ status: ShortcutStatus | null; settled?: boolean }>()(() => ({ status: null }));

let asked = 0;
// Asks the core again; only the newest answer is kept.
export async function refreshShortcutStatus(): Promise<void> {
  const turn = ++asked;
  try {
    const answer = await commands.getShortcutStatus();
    if (turn === asked && answer.status === "ok") shortcutStatusStore.setState({ status: answer.data });
  } catch {
    // The rows keep what they showed.
  }
  if (turn === asked) shortcutStatusStore.setState({ settled: true });
}

const statusOf = (s: { status: ShortcutStatus | null }) => s.status;

// The status, asked again whenever the bindings change (a change may take a
// refusal away or meet a new one).
export function useShortcutStatus(): ShortcutStatus | null {
  const { settings } = useSettings();
  const bindings = JSON.stringify(settings?.bindings ?? null);
  useEffect(() => {
    void refreshShortcutStatus();
  }, [bindings]);
  return useStore(shortcutStatusStore, statusOf);
}

export function useBindingState(bindingId: string): BindingState | null {
  return useShortcutStatus()?.bindings?.[bindingId] ?? null;
}

// Where the user makes the hotkey outside Parlavo.
export const explainedMechanism = (mechanism: HotkeyMechanism | undefined) =>
  mechanism === "compositor_bindings" || mechanism === "desktop_custom_shortcut" || mechanism === "none";

const swayModifiers: Record<string, string> = {
  ctrl: "Ctrl", control: "Ctrl", shift: "Shift", alt: "Mod1", option: "Mod1",
  super: "Mod4", win: "Mod4", windows: "Mod4", meta: "Mod4", cmd: "Mod4", command: "Mod4",
};
const swayModifierKeys: Record<string, string> = { Ctrl: "Control_L", Shift: "Shift_L", Mod1: "Alt_L", Mod4: "Super_L" };
const swayKeyNames: Record<string, string> = {
  space: "space", enter: "Return", return: "Return", escape: "Escape", esc: "Escape", tab: "Tab",
  backspace: "BackSpace", delete: "Delete", insert: "Insert", home: "Home", end: "End", pageup: "Prior",
  pagedown: "Next", up: "Up", down: "Down", left: "Left", right: "Right", pause: "Pause",
};

// A binding ("ctrl+space") in sway's notation ("Ctrl+space"). A binding of
// modifiers only ends on the last one's key.
export function swayKeys(binding: string): string {
  const parts = binding.split("+").map((p) => p.trim().toLowerCase()).filter(Boolean);
  const mods: string[] = [];
  let key = "";
  for (const part of parts) {
    const mod = swayModifiers[part];
    if (mod && !mods.includes(mod)) mods.push(mod);
    else if (!mod) key = swayKeyNames[part] ?? (/^f\d{1,2}$/.test(part) ? part.toUpperCase() : part);
  }
  if (!key && mods.length) key = swayModifierKeys[mods.pop() as string];
  return [...mods, key].join("+");
}

// The lines for sway's configuration: the press starts the dictation and
// enters a mode where Escape (alone, or with the hotkey's modifiers still
// held) cancels it; the release ends it and leaves the mode. Keys the mode
// leaves unbound still reach the applications. Parlavo knows the mode by
// its name.
export function swayConfigLines(binding: string): string[] {
  const keys = swayKeys(binding);
  const mods = keys.split("+").slice(0, -1);
  const cancels = ["Escape", ...(mods.length ? [[...mods, "Escape"].join("+")] : [])];
  return [
    `# Parlavo: hold ${keys} to dictate; Esc cancels while it is held.`,
    `bindsym --no-repeat ${keys} exec ${TOGGLE_COMMAND}; mode ${SWAY_MODE}`,
    `bindsym --no-repeat --release ${keys} exec ${TOGGLE_COMMAND}; mode default`,
    `mode ${SWAY_MODE} {`,
    ...cancels.map((cancel) => `    bindsym ${cancel} exec ${CANCEL_COMMAND}; mode default`),
    "}",
  ];
}

// How the hotkey works on this desktop, where Parlavo cannot take keys
// itself; nothing elsewhere.
export function DesktopHotkeyNote({ mechanism, binding }: { mechanism: HotkeyMechanism | undefined; binding: string }) {
  if (!explainedMechanism(mechanism)) return null;
  const lines = mechanism === "compositor_bindings" ? swayConfigLines(binding) : [TOGGLE_COMMAND];
  const textKey = mechanism === "compositor_bindings" ? "tabDiktat.desktop.compositor"
    : mechanism === "desktop_custom_shortcut" ? "tabDiktat.desktop.customShortcut" : "tabDiktat.desktop.none";
  return (
    <div class="desktop-kuerzel" data-testid="desktop-hotkeys">
      <p>{t(textKey)}</p>
      <pre class="desktop-kuerzel-zeilen">{lines.join("\n")}</pre>
      {mechanism === "desktop_custom_shortcut" && <p>{t("tabDiktat.desktop.noCancel")}</p>}
    </div>
  );
}

// Under a binding's row: the trigger the desktop bound instead, or why the
// binding is not on the keyboard.
export function BindingStateNote({ bindingId }: { bindingId: string }) {
  const state = useBindingState(bindingId);
  if (state?.error) return <p role="alert" class="kuerzel-fehler">{t("tabDiktat.notBound", { reason: state.error })}</p>;
  if (state?.bound_trigger) return <p class="kuerzel-gebunden">{t("tabDiktat.boundInstead", { keys: state.bound_trigger })}</p>;
  return null;
}
