// The microphone priority list: the placeholder of the system default,
// which entries are connected, which row is active, and the list written
// back.
import type { ActiveMicrophone } from "../../../bindings";

export const isPlaceholder = (entry: string) => entry.toLowerCase() === "default";

// Digits, a hyphen and a blank at the start and right after an opening
// bracket are the system's numbering, not part of the name.
export function foldName(name: string): string {
  const plain = name.replace(/\s+/g, " ").trim().toLowerCase();
  const folded = name.replace(/(^|[([])\s*\d+- /g, "$1").replace(/\s+/g, " ").trim().toLowerCase();
  return folded || plain;
}

export function connectedNames(devices: { name: string }[]): string[] {
  return devices.map((d) => d.name).filter((n) => !isPlaceholder(n));
}

export function isConnected(entry: string, connected: string[]): boolean {
  if (isPlaceholder(entry)) return true;
  const folded = foldName(entry);
  return connected.some((name) => foldName(name) === folded);
}

export const shownList = (stored: string[]) => stored.filter((e) => !isPlaceholder(e));

export const addableNames = (connected: string[], shown: string[]) => connected.filter((n) => !shown.includes(n));

export const writeBack = (list: string[], stored: string[]) => (stored.some(isPlaceholder) ? [...list, "default"] : list);

export type ActiveRow = { kind: "entry"; index: number } | { kind: "system" } | null;

export function activeRow(reading: ActiveMicrophone | null, stored: string[]): ActiveRow {
  if (!reading || reading.recording_elsewhere) return null;
  if (reading.position === null) return reading.device ? { kind: "system" } : null;
  const entry = stored[reading.position];
  if (entry === undefined) return null;
  if (isPlaceholder(entry)) return { kind: "system" };
  const index = shownList(stored).indexOf(entry);
  return index < 0 ? null : { kind: "entry", index };
}

export function moveTo<T>(list: T[], from: number, to: number): T[] {
  const next = [...list];
  const [item] = next.splice(from, 1);
  next.splice(to, 0, item);
  return next;
}
