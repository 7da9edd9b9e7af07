// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { tradePickerRow } from '../widgets/strategy/TradeStrategyPicker';
import { TRADE_COLUMNS } from '../widgets/trades/tradeColumns';
import { sortRows } from './tableGroups';
import { cumulativeById, emptyTradesText, filterTrades, groupNet, groupTrades, rangeChipText, shownBookId, type TradeRow } from './tradesView';

const fill = (id: number, action: string, net: number | null, executed_at: string, more: Partial<TradeRow> = {}): TradeRow => ({
  id,
  action,
  net_proceeds: net,
  executed_at,
  ...more,
});

// Newest first, as the sidecar answers.
const ANSWER = [
  fill(4, 'BTC', 60.14, '2025-03-07T15:00:00Z'),
  fill(3, 'Assignment', null, '2025-03-06T15:00:00Z'),
  fill(2, 'STO', 208.86, '2025-03-05T15:00:00Z'),
  fill(1, 'BTO', 500, '2025-03-05T15:00:00Z'),
];

describe('the running total', () => {
  it('adds credits and takes debits over every fill, oldest first, whatever the action filter shows', () => {
    const running = cumulativeById(ANSWER);
    expect(Object.fromEntries(running)).toEqual({ 1: -500, 2: -291.14, 3: -291.14, 4: -351.28 });
    expect(filterTrades(ANSWER, 'STO').map((t) => t.id)).toEqual([2]);
    // The newest fill carries the signed sum of the whole answer.
    expect(running.get(4)).toBeCloseTo(groupNet(ANSWER), 10);
  });
});

describe('groupTrades', () => {
  it('by day keeps a date-only import on its own date and puts the newest day first', () => {
    const groups = groupTrades([fill(1, 'STO', 1, '2025-03-05T00:00:00+00:00'), fill(2, 'STO', 1, '2025-03-06T06:00:00Z')], 'date_day')!;
    expect(groups.map((g) => [g.label, g.rows.map((t) => t.id)])).toEqual([
      ['Mar 6, 2025', [2]],
      ['Mar 5, 2025', [1]],
    ]);
  });
});

describe('sorting by a column', () => {
  const books = [
    { id: 1, name: 'Wheel' },
    { id: 2, name: 'Alpha' },
  ];
  const sortBy = (key: string, rows: TradeRow[]) => {
    const sort = TRADE_COLUMNS.find((c) => c.key === key)!.sort!;
    return sortRows(rows, (trade) => sort({ trade, books }), 'asc').map((t) => t.id);
  };
  it.each([
    {
      name: 'by strategy, fills without a book last',
      key: 'strategy',
      rows: [fill(1, 'STO', 1, 'x', { book_ids: [] }), fill(2, 'STO', 1, 'x', { book_ids: [1] }), fill(3, 'STO', 1, 'x', { book_ids: [1, 2], primary_book_id: 2 })],
      want: [3, 2, 1],
    },
    {
      name: 'by put/call, shares last',
      key: 'put_call',
      rows: [fill(1, 'Buy', 1, 'x'), fill(2, 'STO', 1, 'x', { option_type: 'P' }), fill(3, 'STO', 1, 'x', { option_type: 'C' })],
      want: [3, 2, 1],
    },
  ])('$name', ({ key, rows, want }) => {
    expect(sortBy(key, rows)).toEqual(want);
  });
  it('the running total does not sort', () => {
    expect(TRADE_COLUMNS.find((c) => c.key === 'cumulative')!.sort).toBeNull();
  });
});

describe('the book a fill shows', () => {
  const books = [
    { id: 1, name: 'Wheel', color: '#111111' },
    { id: 2, name: 'Earnings', color: '#222222' },
  ];
  it.each([
    { name: 'its primary among its books', t: { book_ids: [1, 2], primary_book_id: 2 }, shown: 2, strategy: 'Earnings', lead: 2 },
    { name: 'its first without a primary', t: { book_ids: [1, 2], primary_book_id: null }, shown: 1, strategy: 'Wheel', lead: null },
    { name: 'its first when the primary is not one of its books', t: { book_ids: [1], primary_book_id: 9 }, shown: 1, strategy: 'Wheel', lead: null },
    { name: 'none without books', t: { book_ids: [] }, shown: null, strategy: 'Unassigned', lead: null },
  ])('$name', ({ t, shown, strategy, lead }) => {
    const trade = fill(7, 'STO', 1, 'x', t);
    expect(shownBookId(trade)).toBe(shown);
    const row = tradePickerRow(trade, books);
    expect([row.strategy, row.strategy_id]).toEqual([strategy, lead]);
  });
});

describe('texts', () => {
  it.each([
    { underlying: null, from: null, to: null, preset: 'today', want: null },
    { underlying: 'KO', from: null, to: null, preset: 'today', want: 'No trades match the current filters' },
    { underlying: null, from: null, to: '2025-01-01', preset: 'upto_last_month', want: 'No trades match the current filters' },
    { underlying: null, from: null, to: null, preset: 'custom', want: 'No trades match the current filters' },
  ])('empty table under $preset $underlying $to', ({ underlying, from, to, preset, want }) => {
    expect(emptyTradesText(underlying, from, to, preset)).toBe(want);
  });

  it('the range chip writes "…" for a missing bound, and only the label without any', () => {
    expect(rangeChipText('Up To Last Month', null, '2025-02-28')).toBe('Up To Last Month: … → 2025-02-28');
    expect(rangeChipText('Last Month', '2025-02-01', '2025-02-28')).toBe('Last Month: 2025-02-01 → 2025-02-28');
    expect(rangeChipText('Custom', null, null)).toBe('Custom');
  });
});
