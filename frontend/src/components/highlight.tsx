// The search highlight of rows and history entries: the query's occurrences
// in a text, found case-insensitively, drawn marked.
import type { ComponentChildren } from "preact";

export type Piece = { text: string; marked: boolean };

export function highlightPieces(text: string, query: string): Piece[] {
  const needle = query.trim().toLowerCase();
  if (!needle || !text) return [{ text, marked: false }];
  const lowered = text.toLowerCase();
  // Positions in the lower-cased text only map back when the lengths agree.
  if (lowered.length !== text.length) return [{ text, marked: false }];
  const pieces: Piece[] = [];
  let from = 0;
  for (let at = lowered.indexOf(needle); at >= 0; at = lowered.indexOf(needle, at + needle.length)) {
    if (at > from) pieces.push({ text: text.slice(from, at), marked: false });
    pieces.push({ text: text.slice(at, at + needle.length), marked: true });
    from = at + needle.length;
  }
  if (from < text.length) pieces.push({ text: text.slice(from), marked: false });
  return pieces;
}

export function Trefferhervorhebung({ text, query }: { text: string; query?: string }): ComponentChildren {
  return (
    <>
      {highlightPieces(text, query ?? "").map((piece, i) =>
        piece.marked ? <mark key={i} class="treffer">{piece.text}</mark> : piece.text,
      )}
    </>
  );
}
