// The history's one audio element: which entry plays, where it stands, and
// the recording's address. A recording is read through the asset protocol
// and handed to the element as a blob, since the web view's media player
// cannot load the custom scheme itself.
import { assetUrl } from "../../../lib/runtime";

export type Playback = { entryId: number; playing: boolean; position: number; duration: number | null };

export async function recordingAddress(path: string): Promise<string> {
  const answer = await fetch(assetUrl(path));
  if (!answer.ok) throw new Error(`the recording answered ${answer.status}`);
  return URL.createObjectURL(await answer.blob());
}

// Position over duration, at most 1; 0 without a duration.
export function progress(playback: Playback): number {
  if (!playback.duration || playback.duration <= 0) return 0;
  return Math.min(1, Math.max(0, playback.position / playback.duration));
}

// play() rejects with an AbortError when a pause or a new source comes before
// the playback has begun: the page's own doing (another entry, a stop, a
// cleared history), not a failure to report.
export function playInterrupted(e: unknown): boolean {
  return e instanceof DOMException && e.name === "AbortError";
}
