// The quiet fetch of accepted invitations while the account has no shared
// dictionary: at most once a minute for the whole process.
import { commands } from "../../../../lib/runtime";

export const QUIET_FETCH_INTERVAL_MS = 60_000;

let lastFetch: number | null = null;

// Runs the fetch unless one started less than a minute ago; true when the
// round succeeded.
export async function quietFetch(now = Date.now()): Promise<boolean> {
  if (lastFetch !== null && now - lastFetch < QUIET_FETCH_INTERVAL_MS) return false;
  lastFetch = now;
  try {
    return (await commands.syncSharedDictionaries()).status === "ok";
  } catch {
    return false;
  }
}

export function forgetQuietFetch() {
  lastFetch = null;
}
