// Where an anchored popover of the position views goes: centred over its anchor, above it
// unless that would cover the area above `minTop`, all in the zoomed page's coordinates.

import { popoverHorizontal } from '../placement';
import type { PopoverAnchor } from '../ConfirmPopover';

export const POPOVER_MARGIN = 10;
const GAP = 8;

export interface PlacementInput {
  anchor: PopoverAnchor;
  /** The top of the scrolling area the anchor sits in; the popover never covers what is above it. */
  minTop?: number | null;
  width: number;
  /** The popover's measured height, in window coordinates. */
  height: number;
  viewport: { width: number; height: number };
  /** The page zoom factor; every coordinate is divided by it. */
  zoom: number;
}

export interface Placement {
  left: number;
  /** Above: the popover's bottom edge (it is moved up by its own height); below: its top edge. */
  top: number;
  side: 'above' | 'below';
  /** The arrow's centre from the popover's left edge. */
  arrowOffset: number;
  maxWidth: number;
}

export function popoverPlacement({ anchor, minTop, width, height, viewport, zoom }: PlacementInput): Placement {
  const z = Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
  const x = anchor.x / z;
  const y = anchor.y / z;
  const yBottom = anchor.yBottom / z;
  const vw = viewport.width / z;
  const vh = viewport.height / z;
  const ceiling = minTop === null || minTop === undefined ? POPOVER_MARGIN : minTop / z;
  const { left, arrowOffset, maxWidth } = popoverHorizontal(x, width, vw);
  if (y - GAP - height / z < ceiling) {
    return { left, top: Math.min(yBottom + GAP, vh - POPOVER_MARGIN), side: 'below', arrowOffset, maxWidth };
  }
  return { left, top: y - GAP, side: 'above', arrowOffset, maxWidth };
}

/** A fixed menu at the pointer: moved left or up by its size where it would pass the window's far edges. */
export function menuAtPointer(
  x: number,
  y: number,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  zoom = 1,
): { left: number; top: number } {
  const EDGE = 8;
  const z = Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
  const [px, py, w, h, vw, vh] = [x / z, y / z, size.width / z, size.height / z, viewport.width / z, viewport.height / z];
  let left = px + w > vw - EDGE ? px - w : px;
  let top = py + h > vh - EDGE ? py - h : py;
  left = Math.max(EDGE, left);
  top = Math.max(EDGE, top);
  return { left, top };
}

/**
 * A drop-down under its button's left edge; above the button when it is taller than the room
 * below and there is more room above.
 */
export function dropdownPlacement(
  button: { left: number; top: number; bottom: number },
  menuHeight: number,
  viewportHeight: number,
  zoom = 1,
): { left: number; top: number } {
  const z = Number.isFinite(zoom) && zoom > 0 ? zoom : 1;
  const [left, top, bottom, h, vh] = [button.left / z, button.top / z, button.bottom / z, menuHeight / z, viewportHeight / z];
  const below = vh - bottom - 8;
  const above = top - 8;
  if (h > below && above > below) return { left, top: Math.max(8, top - h - 2) };
  return { left, top: bottom + 2 };
}
