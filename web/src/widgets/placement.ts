// Placement arithmetic of the floating widgets, kept apart from the DOM so it can be tested.

export interface Viewport {
  width: number;
  height: number;
}

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** Margin the tooltip keeps from the window's edges. */
const TOOLTIP_EDGE = 4;

/** Where the tooltip starts: its top-left corner just below and right of the pointer. */
export function tooltipOrigin(x: number, y: number): { left: number; top: number } {
  return { left: x + 8, top: y + 10 };
}

/**
 * Moves a shown tooltip of the measured size back inside the window: left of the right edge,
 * right of the sidebar, and above the pointer when it would run off the bottom.
 */
export function placeTooltip(
  x: number,
  y: number,
  box: { width: number; height: number },
  viewport: Viewport,
  sidebarWidth: number,
): { left: number; top: number } {
  let { left, top } = tooltipOrigin(x, y);
  if (left + box.width > viewport.width - TOOLTIP_EDGE) left = viewport.width - box.width - TOOLTIP_EDGE;
  if (left < sidebarWidth + TOOLTIP_EDGE) left = sidebarWidth + TOOLTIP_EDGE;
  if (top + box.height > viewport.height - TOOLTIP_EDGE) top = Math.max(TOOLTIP_EDGE, y - box.height - 6);
  return { left, top };
}

/** The page zoom of the root element; 1 when unset, zero or not a number. */
export function parseZoom(value: string | null | undefined): number {
  const z = parseFloat(value ?? '');
  return Number.isFinite(z) && z > 0 ? z : 1;
}

const POPOVER_EDGE = 10;
const POPOVER_GAP = 8;
const ARROW_INSET = 16;

export interface PopoverHorizontal {
  left: number;
  /** The arrow's centre, measured from the box's left edge. */
  arrowOffset: number;
  maxWidth: number;
}

/** Centres the box on the anchor, kept 10 px inside the window. */
export function popoverHorizontal(x: number, width: number, viewportWidth: number): PopoverHorizontal {
  const maxWidth = viewportWidth - 2 * POPOVER_EDGE;
  const shown = Math.min(width, maxWidth);
  // With a window narrower than the box, the left edge wins over the right one.
  const left = Math.max(POPOVER_EDGE, Math.min(x - shown / 2, viewportWidth - shown - POPOVER_EDGE));
  const arrowOffset = clamp(x - left, ARROW_INSET, Math.max(ARROW_INSET, shown - ARROW_INSET));
  return { left, arrowOffset, maxWidth };
}

export interface PopoverVertical {
  top: number;
  side: 'above' | 'below';
}

/**
 * Above the anchor, its bottom 8 px over the anchor's top; below it (8 px under the anchor's
 * bottom) when the box would come within 10 px of the window's top.
 */
export function popoverVertical(y: number, yBottom: number, boxHeight: number, viewportHeight: number): PopoverVertical {
  const above = y - POPOVER_GAP - boxHeight;
  if (above >= POPOVER_EDGE) return { top: above, side: 'above' };
  return { top: Math.min(yBottom + POPOVER_GAP, viewportHeight - POPOVER_EDGE), side: 'below' };
}
