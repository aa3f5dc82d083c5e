// Where a layer over the page goes next to the control that opened it.
export type Rect = { top: number; bottom: number; left: number; right: number };
export type Alignment = "end" | "start";
export type Placement = { top?: number; bottom?: number; left: number; maxHeight?: number };

const GAP = 6;
const EDGE = 8;

function horizontal(anchor: Rect, width: number, viewportWidth: number, align: Alignment, rtl: boolean): number {
  // `end` lines up the trailing edges, `start` the leading ones.
  const rightEdges = (align === "end") !== rtl;
  const left = rightEdges ? anchor.right - width : anchor.left;
  return Math.max(EDGE, Math.min(left, viewportWidth - width - EDGE));
}

// The select's option list: below the button, or above it when less than
// 220 px remain below and more remain above.
export function placeList(anchor: Rect, width: number, viewport: { width: number; height: number }, align: Alignment, rtl = false): Placement {
  const below = viewport.height - anchor.bottom - GAP;
  const above = anchor.top - GAP;
  const up = below < 220 && above > below;
  const maxHeight = Math.max(140, (up ? above : below) - EDGE);
  const left = horizontal(anchor, width, viewport.width, align, rtl);
  return up ? { bottom: viewport.height - anchor.top + GAP, left, maxHeight } : { top: anchor.bottom + GAP, left, maxHeight };
}

// The action menu: below the anchor, or above it when the menu does not fit
// below and there is more room above.
export function placeMenu(anchor: Rect, size: { width: number; height: number }, viewport: { width: number; height: number }, align: Alignment, rtl = false): Placement {
  const below = viewport.height - anchor.bottom;
  const above = anchor.top;
  const up = below < size.height + EDGE && above > below;
  const left = horizontal(anchor, size.width, viewport.width, align, rtl);
  return up ? { top: Math.max(EDGE, anchor.top - GAP - size.height), left } : { top: anchor.bottom + GAP, left };
}
