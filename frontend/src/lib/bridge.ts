// The page's only way to the core: the bridge object the framework places
// into every page before its scripts run, and what is built on it.
import { createCommands, createEvents, type EventName, type EventPayloads } from "../bindings";

export type OsConstants = { platform?: string; kind?: string; version?: string };

type Ipc = {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  handler(fn: (event: EventRecord) => void, options: { once: boolean }): number;
  dropHandler(id: number): void;
  assetUrl(path: string): string;
  os?: OsConstants;
};

export type EventRecord = { event: string; id: number; payload: unknown };
export type Unlisten = () => void;

function ipc(): Ipc {
  const found = (window as unknown as { __PARLAVO_IPC__?: Ipc }).__PARLAVO_IPC__;
  if (!found) throw new Error("the command bridge is not available");
  return found;
}

// Resolves with the answer; rejects with the core's error value, or with an
// Error for a fault of the page or the bridge.
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  try {
    return ipc().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

async function subscribe(event: string, handler: (event: EventRecord) => void, once: boolean): Promise<Unlisten> {
  const bridge = ipc();
  let eventId: unknown = null;
  let done = false;
  const unlisten = () => {
    if (done) return;
    done = true;
    bridge.dropHandler(handlerId);
    if (eventId !== null) invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
  const handlerId = bridge.handler((record) => {
    if (done) return;
    if (once) unlisten();
    handler(record);
  }, { once });
  try {
    eventId = await invoke("plugin:event|listen", { event, handler: handlerId });
  } catch (e) {
    bridge.dropHandler(handlerId);
    throw e;
  }
  if (done) invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  return unlisten;
}

export function listen(event: string, handler: (event: EventRecord) => void): Promise<Unlisten> {
  return subscribe(event, handler, false);
}

export function once(event: string, handler: (event: EventRecord) => void): Promise<Unlisten> {
  return subscribe(event, handler, true);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload }).then(() => undefined);
}

// Typed subscription to one of the core's events.
export function listenTo<K extends EventName>(event: K, handler: (payload: EventPayloads[K]) => void): Promise<Unlisten> {
  return listen(event, (record) => handler(record.payload as EventPayloads[K]));
}

export const commands = createCommands(invoke);
export const events = createEvents(listen);

export function assetUrl(path: string): string {
  return ipc().assetUrl(path);
}

export type OsKind = "windows" | "macos" | "linux" | "unknown";

export function osKind(): OsKind {
  try {
    const type = ipc().os?.kind;
    return type === "windows" || type === "macos" || type === "linux" ? type : "unknown";
  } catch {
    return "unknown";
  }
}

export function osVersion(): string {
  try {
    return ipc().os?.version ?? "";
  } catch {
    return "";
  }
}
