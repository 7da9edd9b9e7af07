// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { coloursForColourless, type Book } from './StrategiesSection';
import { presetDates } from './DateRangeSection';
import { PAGES_HEIGHT, SIDEBAR_WIDTH, accountOrder, moveTo, navOrder, readSize, readStoredSize } from './sidebarLayout';

const DEFAULT_ORDER = ['/performance', '/positions', '/trades', '/calendar', '/radar', '/intel', '/reports'];

describe('page order', () => {
  it.each([
    ['nothing stored', [], DEFAULT_ORDER],
    ['a stored order missing /intel is ignored', ['/reports', '/radar', '/calendar', '/trades', '/positions', '/performance'], DEFAULT_ORDER],
    [
      'a full order is kept, routes beyond the seven dropped',
      ['/reports', '/dashboard', '/intel', '/radar', '/gone', '/calendar', '/trades', '/positions', '/performance'],
      ['/reports', '/intel', '/radar', '/calendar', '/trades', '/positions', '/performance'],
    ],
    ['a route twice counts once', [...DEFAULT_ORDER.slice(0, 6), DEFAULT_ORDER[0]!], DEFAULT_ORDER],
  ])('%s', (_name, stored, expected) => {
    expect(navOrder(stored)).toEqual(expected);
  });
});

describe('account order', () => {
  it.each([
    ['stored ones first, then the rest in list order; vanished ones dropped', ['C', 'GONE', 'A'], ['A', 'B', 'C'], ['C', 'A', 'B']],
    ['nothing stored keeps the list order', [], ['A', 'B'], ['A', 'B']],
    ['a new account joins at the end', ['B', 'A'], ['A', 'B', 'N'], ['B', 'A', 'N']],
  ])('%s', (_name, stored, accounts, expected) => {
    expect(accountOrder(stored, accounts)).toEqual(expected);
  });

  it('a dragged row takes the place of the row it is over', () => {
    expect(moveTo(['A', 'B', 'C', 'D'], 'A', 'C')).toEqual(['B', 'C', 'A', 'D']);
    expect(moveTo(['A', 'B', 'C', 'D'], 'D', 'B')).toEqual(['A', 'D', 'B', 'C']);
    expect(moveTo(['A', 'B'], 'A', 'X')).toEqual(['A', 'B']);
  });
});

describe('stored sizes', () => {
  const storage = (value: string | null) => {
    const s = new Map<string, string>();
    if (value !== null) s.set('k', value);
    return { getItem: (k: string) => s.get(k) ?? null } as Storage;
  };
  it.each([
    ['nothing stored', PAGES_HEIGHT, null, 200],
    ['not a number', PAGES_HEIGHT, 'abc', 200],
    ['above the bound', PAGES_HEIGHT, '500', 250],
    ['below the bound', PAGES_HEIGHT, '20', 130],
    ['a width in bounds', SIDEBAR_WIDTH, '233', 233],
    ['a width too wide', SIDEBAR_WIDTH, '900', 340],
  ])('%s', (_name, bounds, stored, expected) => {
    expect(readSize(storage(stored), 'k', bounds)).toBe(expected);
  });

  it.each([
    // Nothing stored: the page list takes the height of its eight rows.
    ['nothing stored', null, null],
    ['not a number', 'abc', null],
    ['a height in bounds', '180', 180],
    ['above the bound', '500', 250],
  ])('the page list height: %s', (_name, stored, expected) => {
    expect(readStoredSize(storage(stored), 'k', PAGES_HEIGHT)).toBe(expected);
  });
});

describe('colours for books without one', () => {
  const book = (id: number, color: string | null): Book => ({ id, account: 'A', name: `b${id}`, color });
  it('two colourless books take the first two free palette colours, one after the other', () => {
    expect(coloursForColourless([book(1, '#6366f1'), book(2, null), book(3, '#f59e0b'), book(4, null)])).toEqual([
      { id: 2, color: '#22c55e' },
      { id: 4, color: '#ef4444' },
    ]);
  });
  it('nothing to do when every book has one', () => {
    expect(coloursForColourless([book(1, '#6366f1')])).toEqual([]);
  });
});

describe('dates beside the presets', () => {
  // A Sunday, in the local calendar.
  const sunday = new Date(2025, 0, 19);
  it.each([
    ['today', 'Jan 19, \'25'],
    ['upto_last_week', 'Jan 12, \'25'],
    ['ytd', 'Jan 1, \'25 – Jan 19, \'25'],
    ['last_quarter', 'Oct 1, \'24 – Dec 31, \'24'],
    ['wtd', 'Jan 13, \'25 – Jan 19, \'25'],
  ] as const)('%s', (preset, expected) => {
    expect(presetDates(preset, sunday)).toBe(expected);
  });
});
