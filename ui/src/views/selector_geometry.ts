// Geometry of the region selector, in the page's CSS pixels (the display's logical pixels).

import type { Rect } from "../types";

export type Edge = "nw" | "ne" | "sw" | "se" | "n" | "s" | "w" | "e";

export const HANDLE_EDGES: readonly Edge[] = ["n", "s", "w", "e", "nw", "ne", "sw", "se"];

export const MIN_SELECTION_SIDE = 40;
export const CLICK_THRESHOLD_PX = 6;
export const POPOVER_WIDTH_PX = 320;
export const POPOVER_HEIGHT_PX = 108;
export const POPOVER_EDGE_MARGIN_PX = 12;
export const POPOVER_GAP_PX = 14;
export const POPOVER_ROOM_BELOW_PX = 20;
export const MAX_SAVED_CHIPS = 4;

export function normalize_rect(ax: number, ay: number, bx: number, by: number): Rect {
  return { x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) };
}

// A handle drag: the dragged sides follow the pointer; dragging past the opposite side turns the
// rectangle over with that side staying put.
export function resize_rect(rect: Rect, edge: Edge, dx: number, dy: number): Rect {
  let { x, y, w, h } = rect;
  if (edge.includes("w")) {
    x += dx;
    w -= dx;
  }
  if (edge.includes("e")) w += dx;
  if (edge.includes("n")) {
    y += dy;
    h -= dy;
  }
  if (edge.includes("s")) h += dy;
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  return { x, y, w, h };
}

export function point_in_rect(px: number, py: number, rect: Rect): boolean {
  return px >= rect.x && px <= rect.x + rect.w && py >= rect.y && py <= rect.y + rect.h;
}

export function is_valid_selection(rect: Rect | null | undefined): rect is Rect {
  return !!rect && rect.w >= MIN_SELECTION_SIDE && rect.h >= MIN_SELECTION_SIDE;
}

export function popover_position(sel: Rect, pageW: number, pageH: number): { left: number; top: number } {
  const left = Math.min(
    Math.max(sel.x + sel.w / 2 - POPOVER_WIDTH_PX / 2, POPOVER_EDGE_MARGIN_PX),
    pageW - POPOVER_WIDTH_PX - POPOVER_EDGE_MARGIN_PX,
  );
  const bottom = sel.y + sel.h;
  const top =
    bottom + POPOVER_HEIGHT_PX + POPOVER_ROOM_BELOW_PX < pageH
      ? bottom + POPOVER_GAP_PX
      : Math.max(sel.y - POPOVER_HEIGHT_PX - POPOVER_GAP_PX, POPOVER_EDGE_MARGIN_PX);
  return { left, top };
}

export function window_at<T extends { rect: Rect }>(
  windows: readonly T[] | undefined,
  px: number,
  py: number,
): T | null {
  if (!windows) return null;
  for (const w of windows) if (point_in_rect(px, py, w.rect)) return w;
  return null;
}
