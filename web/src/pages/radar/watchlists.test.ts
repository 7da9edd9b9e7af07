import { describe, expect, it } from 'vitest';
import {
  WATCHLIST_PALETTE,
  mainViewFor,
  paletteColorFor,
  readCcMode,
  readSelection,
  reorderUserLists,
  selectionAfterDelete,
  type Watchlist,
} from './watchlists';

const list = (id: number, owner: string, name = `L${id}`): Watchlist => ({ id, name, owner, color: null, item_count: 0 });
const PUT = list(1, 'brask', 'Put Screen');
const CC = list(2, 'zilo', 'Covered Call Screen');
const LC = list(3, 'zilo_lc', 'Long Call Screen');
const A = list(10, 'user', 'Tech');
const B = list(11, 'user', 'Banks');
const C = list(12, 'user', 'Energy');
// The sidecar may list a user list between screens; the panel shows screens first anyway.
const SERVER_ORDER = [PUT, A, CC, LC, B, C];

describe('reordering user lists', () => {
  it.each([
    ['third onto first', 12, 10, [12, 10, 11]],
    ['first onto third', 10, 12, [11, 12, 10]],
    ['second onto first', 11, 10, [11, 10, 12]],
  ])('%s', (_name, dragged, target, userIds) => {
    const next = reorderUserLists(SERVER_ORDER, dragged, target)!;
    expect(next.map((l) => l.id)).toEqual([1, 2, 3, ...userIds]);
  });

  it.each([
    ['a drop on itself', 11, 11],
    ['a drop on a screen list', 11, 2],
    ['a screen list dragged', 2, 10],
  ])('%s changes nothing', (_name, dragged, target) => {
    expect(reorderUserLists(SERVER_ORDER, dragged, target)).toBeNull();
  });
});

describe('selection after a delete', () => {
  it.each([
    ['the selected list goes: the first other list, a screen', SERVER_ORDER, 11, 11, 1],
    ['only user lists: the first other one', [A, B, C], 10, 10, 11],
    ['the last list goes: none', [A], 10, 10, null],
    ['another list goes: the selection stays', SERVER_ORDER, 12, 10, 10],
    ['a candidates view stays selected', SERVER_ORDER, 12, -1, -1],
  ])('%s', (_name, shown, deleted, selected, expected) => {
    expect(selectionAfterDelete(shown, deleted, selected)).toBe(expected);
  });
});

describe('main view', () => {
  it.each([
    ['roll candidates', -1, false, 0, 'roll'],
    ['close candidates', -2, true, 0, 'close'],
    ['items loading with none held', 10, true, 0, 'loading'],
    ['items reloading while some are held', 10, true, 3, 'user'],
    ['the put screen', 1, false, 0, 'put'],
    ['the covered call screen', 2, false, 0, 'cc'],
    ['the long call screen', 3, false, 0, 'lc'],
    ['a user list', 11, false, 0, 'user'],
    ['a stored id whose list is gone', 99, false, 0, 'none'],
    ['no selection', null, false, 0, 'none'],
  ])('%s', (_name, selection, loading, count, kind) => {
    expect(mainViewFor(selection, SERVER_ORDER, loading, count).kind).toBe(kind);
  });
});

describe('stored choices', () => {
  it.each([
    ['12', 12],
    ['-2', -2],
    ['', null],
    ['abc', null],
    ['1.5', null],
  ])('selection %j reads %s', (text, expected) => {
    localStorage.setItem('watchlist_selected_id', text);
    expect(readSelection()).toBe(expected);
  });

  it.each([
    ['buy_write', 'buy_write'],
    ['owned', 'owned'],
    ['Buy-Write', 'owned'],
    ['', 'owned'],
  ])('cc_mode %j reads %s', (text, expected) => {
    localStorage.setItem('cc_mode', text);
    expect(readCcMode()).toBe(expected);
  });

  it('new lists take the palette in turn by the number of user lists', () => {
    expect(paletteColorFor([PUT, CC])).toBe(WATCHLIST_PALETTE[0]);
    expect(paletteColorFor(SERVER_ORDER)).toBe(WATCHLIST_PALETTE[3]);
    const nine = Array.from({ length: 9 }, (_, i) => list(100 + i, 'user'));
    expect(paletteColorFor(nine)).toBe(WATCHLIST_PALETTE[1]);
    for (const c of WATCHLIST_PALETTE) expect(c).toMatch(/^#[0-9a-f]{6}$/);
  });
});
