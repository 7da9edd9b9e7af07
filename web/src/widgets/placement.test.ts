// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseZoom, placeTooltip, popoverHorizontal, popoverVertical } from './placement';

const WINDOW = { width: 1440, height: 900 };

describe('tooltip placement', () => {
  const box = { width: 200, height: 40 };
  it.each([
    { name: 'in open space: below right of the pointer', x: 600, y: 300, sidebar: 200, at: { left: 608, top: 310 } },
    { name: 'near the right edge: moved left to stay 4 px inside', x: 1400, y: 300, sidebar: 200, at: { left: 1236, top: 310 } },
    { name: 'over the sidebar: moved right of it', x: 100, y: 300, sidebar: 200, at: { left: 204, top: 310 } },
    { name: 'without a sidebar width: 4 px from the left', x: -20, y: 300, sidebar: 0, at: { left: 4, top: 310 } },
    { name: 'near the bottom right corner: left and above the pointer', x: 1430, y: 880, sidebar: 200, at: { left: 1236, top: 834 } },
    { name: 'near the bottom of a very short window: never above the top', x: 600, y: 30, sidebar: 0, at: { left: 608, top: 4 } },
  ])('$name', ({ x, y, sidebar, at }) => {
    const viewport = at.top === 4 ? { width: 1440, height: 50 } : WINDOW;
    expect(placeTooltip(x, y, box, viewport, sidebar)).toEqual(at);
  });
});

describe('popover placement', () => {
  it.each([
    { name: 'centred on the anchor', x: 700, width: 230, at: { left: 585, arrowOffset: 115 } },
    { name: 'at the right edge: 10 px inside, arrow still on the anchor', x: 1435, width: 230, at: { left: 1200, arrowOffset: 214 } },
    { name: 'at the left edge: 10 px inside, arrow kept 16 px from the corner', x: 2, width: 230, at: { left: 10, arrowOffset: 16 } },
  ])('horizontally $name', ({ x, width, at }) => {
    const h = popoverHorizontal(x, width, WINDOW.width);
    expect({ left: h.left, arrowOffset: h.arrowOffset }).toEqual(at);
    expect(h.maxWidth).toBe(1420);
  });

  it('never pushes a box wider than the window past its left edge', () => {
    const h = popoverHorizontal(150, 400, 300);
    expect(h.left).toBe(10);
    expect(h.maxWidth).toBe(280);
  });

  it.each([
    { name: 'with room above: above the anchor, 8 px over it', y: 400, yBottom: 420, h: 100, at: { top: 292, side: 'above' } },
    { name: 'anchored at the very top: below the anchor', y: 20, yBottom: 40, h: 100, at: { top: 48, side: 'below' } },
    { name: 'just too little room above: below', y: 117, yBottom: 137, h: 100, at: { top: 145, side: 'below' } },
    { name: 'exactly 10 px room: still above', y: 118, yBottom: 138, h: 100, at: { top: 10, side: 'above' } },
    { name: 'below but near the bottom: capped 10 px above it', y: 5, yBottom: 895, h: 100, at: { top: 890, side: 'below' } },
  ])('vertically $name', ({ y, yBottom, h, at }) => {
    expect(popoverVertical(y, yBottom, h, WINDOW.height)).toEqual(at);
  });

  it.each([
    ['', 1],
    ['1.5', 1.5],
    ['0', 1],
    ['abc', 1],
    [undefined, 1],
  ] as const)('the zoom %j reads as %s', (text, zoom) => {
    expect(parseZoom(text)).toBe(zoom);
  });
});
