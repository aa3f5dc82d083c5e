// The level meter's arithmetic and the helpers for the microphone priority
// list that the guide and the settings share.
import type { ActiveMicrophone } from "../../bindings";

export const METER_SEGMENTS = 16;
export const LISTEN_SECONDS = 5;
export const TARGET_INPUT_LEVEL = 90;

export const silentLevels = (): number[] => new Array(METER_SEGMENTS).fill(0);

// Each band eases towards the new value; a band the message lacks counts as 0.
export function smoothLevels(old: number[], incoming: number[]): number[] {
  return old.map((value, i) => value * 0.7 + (incoming[i] ?? 0) * 0.3);
}

export function litSegments(levels: number[]): number {
  const highest = Math.max(0, ...levels);
  return Math.min(METER_SEGMENTS, Math.round(Math.min(1, highest) ** 0.7 * METER_SEGMENTS));
}

// The entry that stands for the system's default device.
export const PLACEHOLDER = "default";
export const isPlaceholder = (name: string) => name.toLowerCase() === PLACEHOLDER;

const collapse = (name: string) => name.replace(/\s+/g, " ").trim().toLowerCase();

// Device names compared without the numbering the system puts into them
// ("Microphone (2- USB Audio)" matches "Microphone (USB Audio)").
export function comparisonKey(name: string): string {
  const key = collapse(name.replace(/(^|[([])\d+- /g, "$1"));
  return key || collapse(name);
}

export function isConnected(entry: string, presentDevices: string[]): boolean {
  if (isPlaceholder(entry)) return true;
  const key = comparisonKey(entry);
  return presentDevices.some((d) => comparisonKey(d) === key);
}

export const namedEntries = (list: string[]) => list.filter((e) => !isPlaceholder(e));

export function keepPlaceholder(named: string[], oldList: string[]): string[] {
  return oldList.some(isPlaceholder) ? [...named, PLACEHOLDER] : named;
}

export const moveToFront = (list: string[], chosen: string) => [chosen, ...list.filter((e) => e !== chosen)];

export function moveEntry(list: string[], from: number, to: number): string[] {
  const next = [...list];
  const [taken] = next.splice(from, 1);
  if (taken !== undefined) next.splice(to, 0, taken);
  return next;
}

// The picked device first, then the other named entries, and the system
// default last when the list held it.
export function priorityAfterPick(oldList: string[], picked: string): string[] {
  return keepPlaceholder(moveToFront(namedEntries(oldList), picked), oldList);
}

// The entry recording now: the placeholder, the index among the named
// entries, or null.
export function activeEntry(active: ActiveMicrophone, list: string[]): typeof PLACEHOLDER | number | null {
  if (active.recording_elsewhere) return null;
  if (active.position === null) return active.device ? PLACEHOLDER : null;
  const entry = list[active.position];
  if (entry === undefined) return null;
  if (isPlaceholder(entry)) return PLACEHOLDER;
  const index = namedEntries(list).indexOf(entry);
  return index < 0 ? null : index;
}
