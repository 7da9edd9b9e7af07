// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PositionRow } from '../api/positionTypes';
import { POSITION_COLUMNS, proceeds, returnPct } from '../widgets/positions/positionColumns';
import { bulkRefs, filterPositions, findCoveringOption, groupPositions, groupStats, openUnrealized, sortPositions } from './positionsView';
import { clickSelection, rangeOrder, toggleAllGroups, toggleGroupSelection } from './tableGroups';

const opt = (p: Partial<PositionRow>): PositionRow => ({ instrument_type: 'Equity Option', direction: 'Short', status: 'open', quantity: -1, ...p });
const shares = (p: Partial<PositionRow>): PositionRow => ({ instrument_type: 'Equity', direction: 'Long', status: 'open', quantity: 100, ...p });

const sortBy = (key: string, rows: PositionRow[], dir: 'asc' | 'desc' = 'asc') => {
  const col = POSITION_COLUMNS.find((c) => c.key === key)!;
  return sortPositions(rows, (row) => col.sort({ row, signal: null, now: 0 }), dir).map((r) => r.symbol);
};

describe('sortPositions', () => {
  const rows = [
    opt({ symbol: 'a', strike: 50, expiration_date: '2025-02-01', unrealized_pnl: 5 }),
    shares({ symbol: 'b', strike: null, unrealized_pnl: 5 }),
    opt({ symbol: 'c', strike: 20, expiration_date: null, status: 'closed', unrealized_pnl: 900 }),
    opt({ symbol: 'd', strike: 50, expiration_date: '2025-01-01', unrealized_pnl: -3 }),
  ];
  it.each([
    { name: 'a missing strike sorts lowest, equal strikes keep the sidecar order', key: 'strike', dir: 'asc' as const, want: ['b', 'c', 'a', 'd'] },
    { name: 'descending keeps ties in the sidecar order too', key: 'strike', dir: 'desc' as const, want: ['a', 'd', 'c', 'b'] },
    { name: 'a missing expiry sorts last', key: 'expiry', dir: 'asc' as const, want: ['d', 'a', 'b', 'c'] },
    { name: 'closed rows sort lowest by unrealized whatever their figure', key: 'unrealized', dir: 'asc' as const, want: ['c', 'd', 'a', 'b'] },
  ])('$name', ({ key, dir, want }) => {
    expect(sortBy(key, rows, dir)).toEqual(want);
  });
  it('without a sort column the order stands', () => {
    expect(sortPositions(rows, null, 'desc').map((r) => r.symbol)).toEqual(['a', 'b', 'c', 'd']);
  });
});

describe('groupPositions', () => {
  it('by strategy lists every book, an empty one as a group of none, rows without a book as Unassigned', () => {
    const rows = [opt({ symbol: 'x', strategy: 'Wheel', strategy_color: '#f00' }), opt({ symbol: 'y' })];
    const groups = groupPositions(rows, 'strategy', [
      { id: 1, name: 'Wheel', color: '#f00' },
      { id: 2, name: 'Earnings', color: '#0f0' },
    ])!;
    expect(groups.map((g) => [g.label, g.rows.length, g.color])).toEqual([
      ['Earnings', 0, '#0f0'],
      ['Unassigned', 1, null],
      ['Wheel', 1, '#f00'],
    ]);
  });

  it('by week puts a Sunday opening under the Monday before; newest first, Unknown first of all', () => {
    const rows = [
      opt({ symbol: 'sun', opened_at: '2025-03-09T06:00:00Z' }),
      opt({ symbol: 'mon', opened_at: '2025-03-10T06:00:00Z' }),
      opt({ symbol: 'none', opened_at: null, closed_at: null }),
      opt({ symbol: 'closed-only', opened_at: null, closed_at: '2025-03-04 21:00:00' }),
    ];
    const groups = groupPositions(rows, 'date_week', [])!;
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.symbol)])).toEqual([
      ['Unknown', ['none']],
      ['Week of Mar 10, 2025', ['mon']],
      ['Week of Mar 3, 2025', ['sun', 'closed-only']],
    ]);
  });

  it('by underlying in label order with Other for rows without one; none gives no groups', () => {
    const rows = [opt({ underlying_symbol: 'MSFT' }), opt({ underlying_symbol: null }), opt({ underlying_symbol: 'AAPL' })];
    expect(groupPositions(rows, 'underlying', [])!.map((g) => g.label)).toEqual(['AAPL', 'MSFT', 'Other']);
    expect(groupPositions(rows, 'none', [])).toBeNull();
  });

  it('sums a group: unrealized of its open rows, realized of all, profitable by each row’s own P&L', () => {
    const stats = groupStats([
      opt({ unrealized_pnl: 10, realized_pnl: null }),
      opt({ status: 'closed', unrealized_pnl: 99, realized_pnl: -4 }),
      shares({ unrealized_pnl: -2, realized_pnl: 6 }),
    ]);
    expect(stats).toEqual({ unrealized: 8, realized: 2, count: 3, profitable: 1 });
  });

  it('an open row without a mark makes the unrealized sum unknown, not smaller', () => {
    const rows = [opt({ unrealized_pnl: 10 }), shares({ unrealized_pnl: null, realized_pnl: 5 }), opt({ status: 'closed', unrealized_pnl: null })];
    expect(groupStats(rows).unrealized).toBeNull();
    expect(openUnrealized(rows)).toBeNull();
    expect(groupStats(rows).realized).toBe(5);
    expect(openUnrealized([opt({ unrealized_pnl: 10 }), opt({ status: 'closed', unrealized_pnl: null })])).toBe(10);
  });
});

describe('findCoveringOption', () => {
  const call = opt({ symbol: 'KO call', underlying_symbol: 'KO', account_number: 'A', option_type: 'C' });
  it.each([
    { name: 'a long share row finds the open short call of its account', row: shares({ underlying_symbol: 'KO', account_number: 'A' }), all: [call], want: 'KO call' },
    { name: 'not in another account', row: shares({ underlying_symbol: 'KO', account_number: 'B' }), all: [call], want: null },
    { name: 'not a closed one', row: shares({ underlying_symbol: 'KO', account_number: 'A' }), all: [{ ...call, status: 'closed' }], want: null },
    { name: 'not for an option row', row: opt({ underlying_symbol: 'KO', account_number: 'A', direction: 'Long' }), all: [call], want: null },
    { name: 'a missing account matches an empty one', row: shares({ underlying_symbol: 'KO', account_number: null }), all: [{ ...call, account_number: '' }], want: 'KO call' },
  ])('$name', ({ row, all, want }) => {
    expect(findCoveringOption(row, all)?.symbol ?? null).toBe(want);
  });
});

describe('figures of a row', () => {
  it.each([
    { name: 'a short option takes in premium less fees', row: opt({ open_price: 2.5, quantity: -2, open_fees: 2.28 }), gross: 500, net: 497.72 },
    { name: 'long shares pay out, fees on top', row: shares({ open_price: 10, quantity: 3, open_fees: 1 }), gross: -30, net: -31 },
    { name: 'no open price', row: shares({ open_price: null }), gross: null, net: null },
  ])('proceeds: $name', ({ row, gross, net }) => {
    expect(proceeds(row, false)).toBe(gross);
    expect(proceeds(row, true) === null ? null : Number(proceeds(row, true)!.toFixed(2))).toBe(net);
  });

  it('return on a closed row uses its realized P&L over the whole premium', () => {
    expect(returnPct(opt({ status: 'closed', open_price: 2, quantity: -1, realized_pnl: 150, unrealized_pnl: 5 }))).toBe(75);
    expect(returnPct(opt({ open_price: 0 }))).toBeNull();
  });
});

describe('filters and references', () => {
  it('keeps the chosen underlying, then options or equity', () => {
    const rows = [opt({ symbol: 'o', underlying_symbol: 'KO' }), shares({ symbol: 's', underlying_symbol: 'KO' }), shares({ symbol: 't', underlying_symbol: 'T' })];
    expect(filterPositions(rows, 'KO', 'equity').map((r) => r.symbol)).toEqual(['s']);
    expect(filterPositions(rows, null, 'options').map((r) => r.symbol)).toEqual(['o']);
  });

  it('sends ids where there are some, account and symbol for synthetic rows, and skips rows with neither', () => {
    expect(
      bulkRefs([opt({ id: 7, account_number: 'A', symbol: 'X' }), opt({ id: null, account_number: 'A', symbol: 'F' }), opt({ id: null, account_number: null, symbol: 'G' })]),
    ).toEqual([{ id: 7 }, { account: 'A', symbol: 'F' }]);
  });
});

describe('selection', () => {
  const order = ['a', 'b', 'c', 'd', 'e'];
  it.each([
    { name: 'a click toggles one row on', sel: [], key: 'c', last: null, shift: false, want: ['c'] },
    { name: 'a click toggles it off again', sel: ['c'], key: 'c', last: 'c', shift: false, want: [] },
    { name: 'a shift-click adds the range forwards', sel: ['b'], key: 'd', last: 'b', shift: true, want: ['b', 'c', 'd'] },
    { name: 'and backwards, keeping what was selected', sel: ['e', 'a'], key: 'b', last: 'e', shift: true, want: ['a', 'b', 'c', 'd', 'e'] },
    { name: 'a shift-click without a last row toggles', sel: [], key: 'd', last: null, shift: true, want: ['d'] },
  ])('$name', ({ sel, key, last, shift, want }) => {
    expect([...clickSelection(new Set(sel), order, key, last, shift)].sort()).toEqual(want);
  });

  it('range order runs through every group, folded ones too', () => {
    const groups = [
      { key: 'g1', label: 'g1', rows: ['x', 'y'] },
      { key: 'g2', label: 'g2', rows: ['z'] },
    ];
    expect(rangeOrder(groups, ['z', 'y', 'x'], (r) => r)).toEqual(['x', 'y', 'z']);
    expect(rangeOrder(null, ['z', 'y', 'x'], (r) => r)).toEqual(['z', 'y', 'x']);
  });

  it('a group header selects all its rows, or none when all were', () => {
    expect([...toggleGroupSelection(new Set(['a']), ['a', 'b'])]).toEqual(['a', 'b']);
    expect([...toggleGroupSelection(new Set(['a', 'b', 'c']), ['a', 'b'])]).toEqual(['c']);
  });

  it('a double click opens every group, or closes all when all were open', () => {
    expect([...toggleAllGroups(new Set(['A']), ['A', 'B'])]).toEqual(['A', 'B']);
    expect([...toggleAllGroups(new Set(['A', 'B']), ['A', 'B'])]).toEqual([]);
  });
});
