import { describe, expect, it } from 'vitest';
import { DASHBOARD_CARDS, DASHBOARD_CARDS_KEY, loadCardLayout, loadHealthSlide, nextHealthSlide, storeCardLayout, toggleHidden, visibleKeys, type CardDef } from './cardLayout';

const DEFS: CardDef[] = [{ key: 'a', label: 'A' }, { key: 'b', label: 'B' }, { key: 'c', label: 'C', hiddenByDefault: true }];

describe('loadCardLayout', () => {
  it.each([
    { name: 'nothing stored: definition order and default hidden', stored: null, out: { order: ['a', 'b', 'c'], hidden: ['c'] } },
    { name: 'unreadable JSON: the defaults', stored: '{order', out: { order: ['a', 'b', 'c'], hidden: ['c'] } },
    { name: 'an order that is no list: the defaults', stored: '{"order": "b"}', out: { order: ['a', 'b', 'c'], hidden: ['c'] } },
    { name: 'a full stored layout holds, a shown default-hidden card too', stored: '{"order":["c","b","a"],"hidden":["a"]}', out: { order: ['c', 'b', 'a'], hidden: ['a'] } },
    {
      name: 'a layout from before a card existed: the new card last, hidden by default',
      stored: '{"order":["b","a"],"hidden":[]}',
      out: { order: ['b', 'a', 'c'], hidden: ['c'] },
    },
    { name: 'keys no longer defined are dropped', stored: '{"order":["x","b","a","c"],"hidden":["x","b"]}', out: { order: ['b', 'a', 'c'], hidden: ['b'] } },
  ])('$name', ({ stored, out }) => {
    if (stored !== null) localStorage.setItem('layout', stored);
    expect(loadCardLayout('layout', DEFS)).toEqual(out);
  });

  it('Portfolio Health joins a stored stat-card layout hidden', () => {
    const before = DASHBOARD_CARDS.filter((d) => d.key !== 'portfolio_health').map((d) => d.key);
    localStorage.setItem(DASHBOARD_CARDS_KEY, JSON.stringify({ order: [...before].reverse(), hidden: ['cash'] }));
    const layout = loadCardLayout(DASHBOARD_CARDS_KEY, DASHBOARD_CARDS);
    expect(layout.order.at(-1)).toBe('portfolio_health');
    expect(layout.hidden).toEqual(['cash', 'portfolio_health']);
  });

  it('is stored whole and read back; toggling shows and hides', () => {
    const layout = toggleHidden(toggleHidden(loadCardLayout('layout', DEFS), 'c'), 'a');
    expect(visibleKeys(layout)).toEqual(['b', 'c']);
    storeCardLayout('layout', layout);
    expect(JSON.parse(localStorage.getItem('layout')!)).toEqual({ order: ['a', 'b', 'c'], hidden: ['a'] });
    expect(loadCardLayout('layout', DEFS)).toEqual(layout);
  });
});

describe('the Portfolio Health slide', () => {
  it.each([
    [null, 0],
    ['1', 1],
    ['2', 2],
    ['3', 0],
    ['x', 0],
  ])('stored %s reads %i', (stored, slide) => {
    if (stored !== null) localStorage.setItem('dashboard_health_slide', stored);
    expect(loadHealthSlide()).toBe(slide);
  });
  it('steps to the first after the third', () => {
    expect([0, 1, 2].map(nextHealthSlide)).toEqual([1, 2, 0]);
  });
});
