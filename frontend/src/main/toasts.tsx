// The window's toasts: at most three at the bottom right, each for 4 s
// unless its raiser says otherwise. Any screen or page raises them.
import { createStore } from "zustand/vanilla";
import { useStore } from "./stores/use-store";

export type ToastKind = "plain" | "success" | "error";
export type ToastOptions = {
  description?: string;
  action?: { label: string; onClick: () => void };
  durationMs?: number;
};
export type Toast = ToastOptions & { id: number; kind: ToastKind; title: string };

export const TOAST_DURATION_MS = 4000;
export const MAX_TOASTS = 3;

type ToastState = { toasts: Toast[] };

export const toastStore = createStore<ToastState>()(() => ({ toasts: [] }));
let nextId = 1;

export function dismissToast(id: number) {
  const toasts = toastStore.getState().toasts;
  if (toasts.some((t) => t.id === id)) toastStore.setState({ toasts: toasts.filter((t) => t.id !== id) });
}

function raise(kind: ToastKind, title: string, options: ToastOptions = {}): number {
  const toast: Toast = { ...options, id: nextId++, kind, title };
  // The newest three stay; an older one gives way.
  toastStore.setState({ toasts: [...toastStore.getState().toasts, toast].slice(-MAX_TOASTS) });
  setTimeout(() => dismissToast(toast.id), options.durationMs ?? TOAST_DURATION_MS);
  return toast.id;
}

export const toast = Object.assign((title: string, options?: ToastOptions) => raise("plain", title, options), {
  success: (title: string, options?: ToastOptions) => raise("success", title, options),
  error: (title: string, options?: ToastOptions) => raise("error", title, options),
});

const allToasts = (s: ToastState) => s.toasts;

export function Toaster() {
  const toasts = useStore(toastStore, allToasts);
  return (
    <section class="toasts" aria-live="polite">
      {toasts.map((item) => (
        <div key={item.id} class={`toast toast-${item.kind}`} role={item.kind === "error" ? "alert" : "status"} data-toast={item.kind}>
          <div class="toast-text">
            <div class="toast-titel">{item.title}</div>
            {item.description && <div class="toast-beschreibung">{item.description}</div>}
          </div>
          {item.action && (
            <button type="button" class="toast-aktion" onClick={() => { item.action!.onClick(); dismissToast(item.id); }}>
              {item.action.label}
            </button>
          )}
        </div>
      ))}
    </section>
  );
}
