// The release notes this build carries, the choice of the note to show
// after an update, and the blocks of an update's plain-text notes.

export type Version = [number, number, number];

export function readVersion(text: string | null | undefined): Version | null {
  if (typeof text !== "string") return null;
  const match = /^[vV]?(\d+)\.(\d+)\.(\d+)/.exec(text.trim());
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

// Versions that cannot be read count as equal.
export function compareVersions(a: string, b: string): number {
  const x = readVersion(a);
  const y = readVersion(b);
  if (!x || !y) return 0;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

export type ReleaseNote = { version: string; markdown: string };

// A file is a note when its name reads as a version.
export function notesFromFiles(files: Record<string, string>): ReleaseNote[] {
  return Object.entries(files).flatMap(([path, markdown]) => {
    const version = path.split("/").pop()!.replace(/\.md$/, "");
    return readVersion(version) && /^[vV]?\d+\.\d+\.\d+/.test(version) ? [{ version, markdown }] : [];
  });
}

export function pickReleaseNote(notes: ReleaseNote[], current: string, lastSeen: string | null | undefined): ReleaseNote | null {
  if (!readVersion(current)) return null;
  const seen = readVersion(lastSeen) ? lastSeen! : null;
  const candidates = notes.filter((n) => compareVersions(n.version, current) <= 0 && (seen === null || compareVersions(n.version, seen) > 0));
  return candidates.reduce<ReleaseNote | null>((best, n) => (!best || compareVersions(n.version, best.version) > 0 ? n : best), null);
}

const shipped = import.meta.glob<string>("../../../content/release-notes/*.md", { query: "?raw", import: "default", eager: true });

export const releaseNotes: ReleaseNote[] = notesFromFiles(shipped);

export type NoteBlock = { kind: "paragraph"; text: string } | { kind: "list"; items: string[] };

export function noteBlocks(notes: string | null | undefined): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  for (const line of (notes ?? "").split(/\r?\n/)) {
    if (!line.trim()) continue;
    const item = /^\s*[-*]\s+(.*)$/.exec(line);
    if (item) {
      const last = blocks.at(-1);
      if (last?.kind === "list") last.items.push(item[1].trim());
      else blocks.push({ kind: "list", items: [item[1].trim()] });
    } else {
      blocks.push({ kind: "paragraph", text: line.trim() });
    }
  }
  return blocks;
}
