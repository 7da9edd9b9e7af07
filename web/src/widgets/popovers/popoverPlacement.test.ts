// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { dropdownPlacement, menuAtPointer, popoverPlacement } from './popoverPlacement';

const viewport = { width: 1440, height: 900 };

describe('popoverPlacement', () => {
  it.each([
    {
      name: 'room above: above the badge, centred',
      input: { anchor: { x: 700, y: 500, yBottom: 520 }, minTop: 120, width: 380, height: 200, zoom: 1 },
      out: { left: 510, top: 492, side: 'above', arrowOffset: 190 },
    },
    {
      name: 'it would cover the header above the table: below the badge',
      input: { anchor: { x: 700, y: 200, yBottom: 220 }, minTop: 120, width: 380, height: 200, zoom: 1 },
      out: { left: 510, top: 228, side: 'below', arrowOffset: 190 },
    },
    {
      name: 'without a minTop the window margin is the limit',
      input: { anchor: { x: 700, y: 200, yBottom: 220 }, width: 320, height: 180, zoom: 1 },
      out: { left: 540, top: 192, side: 'above', arrowOffset: 160 },
    },
    {
      name: 'at the right edge it stays 10 px inside, the arrow still on the badge',
      input: { anchor: { x: 1420, y: 500, yBottom: 520 }, width: 300, height: 100, zoom: 1 },
      out: { left: 1130, top: 492, side: 'above', arrowOffset: 284 },
    },
    {
      name: 'below never starts lower than the window bottom less the margin',
      input: { anchor: { x: 700, y: 60, yBottom: 895 }, minTop: 50, width: 300, height: 100, zoom: 1 },
      out: { left: 550, top: 890, side: 'below', arrowOffset: 150 },
    },
    // At zoom 1.5 the badge measured at (1050, 300) sits at (700, 200) inside the zoomed page.
    {
      name: 'zoomed: coordinates are divided by the zoom',
      input: { anchor: { x: 1050, y: 300, yBottom: 330 }, minTop: 180, width: 380, height: 300, zoom: 1.5 },
      out: { left: 510, top: 228, side: 'below', arrowOffset: 190 },
    },
  ])('$name', ({ input, out }) => {
    expect(popoverPlacement({ viewport, ...input })).toMatchObject(out);
  });
});

describe('menuAtPointer', () => {
  const size = { width: 200, height: 220 };
  it.each([
    { name: 'room everywhere: at the pointer', x: 400, y: 300, out: { left: 400, top: 300 } },
    { name: 'near the bottom right corner: up and left of the pointer', x: 1400, y: 850, out: { left: 1200, top: 630 } },
    { name: 'never closer than 8 px to the top left', x: 100, y: 880, out: { left: 100, top: 660 } },
    { name: 'a tiny window keeps the 8 px at the left and top', x: 150, y: 150, out: { left: 8, top: 8 }, viewport: { width: 300, height: 300 } },
    { name: 'zoomed: in the zoomed page coordinates', x: 600, y: 300, zoom: 1.5, out: { left: 400, top: 200 } },
  ])('$name', ({ x, y, out, zoom, viewport: vp }) => {
    expect(menuAtPointer(x, y, size, vp ?? viewport, zoom)).toEqual(out);
  });
});

describe('dropdownPlacement', () => {
  it.each([
    { name: 'room below: 2 px under the button', button: { left: 300, top: 100, bottom: 124 }, h: 200, out: { left: 300, top: 126 } },
    { name: 'too tall for below with more room above: above it', button: { left: 300, top: 800, bottom: 824 }, h: 200, out: { left: 300, top: 598 } },
    { name: 'too tall either way, more room below: stays below', button: { left: 300, top: 300, bottom: 324 }, h: 800, out: { left: 300, top: 326 } },
    { name: 'above never passes the top 8 px', button: { left: 300, top: 500, bottom: 524 }, h: 600, out: { left: 300, top: 8 } },
  ])('$name', ({ button, h, out }) => {
    expect(dropdownPlacement(button, h, 900)).toEqual(out);
  });
});
