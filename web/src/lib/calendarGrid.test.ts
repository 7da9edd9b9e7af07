// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest';
import { calendarMarkers, dayLink, formatSignedPnl, jumpForRange, localDateKey, monthGrid, monthTotals, weekLink, weekTotals } from './calendarGrid';

afterEach(() => {
  vi.useRealTimers();
});

describe('monthGrid', () => {
  it.each([
    // February 2026 starts on a Sunday and has 28 days.
    { name: 'a 28-day February starting on Sunday has four rows and no leading days', y: 2026, m: 1, rows: 4, first: '2026-02-01', last: '2026-02-28' },
    { name: 'March 2025 starts on Saturday: six leading days and six rows', y: 2025, m: 2, rows: 6, first: '2025-02-23', last: '2025-04-05' },
    { name: 'December wraps into January', y: 2024, m: 11, rows: 5, first: '2024-12-01', last: '2025-01-04' },
  ])('$name', ({ y, m, rows, first, last }) => {
    const grid = monthGrid(y, m);
    expect(grid.length).toBe(rows);
    expect(grid.every((r) => r.length === 7)).toBe(true);
    expect(grid[0]![0]!.date).toBe(first);
    expect(grid.at(-1)!.at(-1)!.date).toBe(last);
  });

  it('today is the local date east of UTC, not the UTC one', () => {
    // 2025-03-05 23:30 UTC is already March 6 in Tokyo, the zone of these tests.
    vi.useFakeTimers({ now: new Date('2025-03-05T23:30:00Z') });
    expect(localDateKey(new Date())).toBe('2025-03-06');
  });
});

describe('totals', () => {
  const daily = [
    { date: '2025-03-03', pnl: 120.5, trade_count: 3 },
    { date: '2025-03-05', pnl: -20, trade_count: 1 },
    { date: '2025-04-02', pnl: 999, trade_count: 2 },
    { date: '2025-03-20', pnl: 0, trade_count: 0 },
  ];
  it('a week counts only its days of the shown month: trailing days of the next month keep nothing', () => {
    const byDate = new Map(daily.map((d) => [d.date, d]));
    const grid = monthGrid(2025, 2);
    expect(weekTotals(grid[1]!, byDate)).toEqual({ pnl: 100.5, trades: 4, days: 2 });
    expect(weekTotals(grid[5]!, byDate)).toEqual({ pnl: 0, trades: 0, days: 0 });
  });
  it('the month sums the answer’s dates of the month and counts the days with trades', () => {
    expect(monthTotals(daily, 2025, 2)).toEqual({ pnl: 100.5, tradedDays: 2 });
  });
  it('signed P&L has exactly two decimals', () => {
    expect([formatSignedPnl(1234.5), formatSignedPnl(-3), formatSignedPnl(0.005)]).toEqual(['+$1,234.50', '−$3.00', '+$0.01']);
  });
});

describe('links into the Trades page', () => {
  it('a day opens its own day group', () => {
    expect(dayLink('2025-03-09')).toEqual({ groupBy: 'date_day', expanded: ['Mar 9, 2025'] });
  });
  it.each([
    ['a full row opens its own seven days, Sunday to Saturday', 1, ['Mar 2, 2025', 'Mar 3, 2025', 'Mar 4, 2025', 'Mar 5, 2025', 'Mar 6, 2025', 'Mar 7, 2025', 'Mar 8, 2025']],
    // The weekly cell counts only the shown month's days, and so does the link.
    ['the first row opens only its days of the month', 0, ['Mar 1, 2025']],
    ['the last row likewise', 5, ['Mar 30, 2025', 'Mar 31, 2025']],
  ])('%s', (_name, index, expanded) => {
    const row = monthGrid(2025, 2)[index]!;
    expect(weekLink(row)).toEqual({ groupBy: 'date_day', expanded });
  });
});

describe('markers', () => {
  it('earnings only of held names, every ex-dividend, and an expiry per open contract', () => {
    const m = calendarMarkers(
      [
        { symbol: 'KO', earnings_date: '2025-03-10' },
        { symbol: 'NFLX', earnings_date: '2025-03-10' },
      ],
      [{ symbol: 'T', ex_date: '2025-03-11' }],
      [
        { underlying_symbol: 'KO', expiration_date: '2025-03-21', status: 'open' },
        { underlying_symbol: 'KO', expiration_date: '2025-03-21T00:00:00', status: 'open' },
        { underlying_symbol: 'KO', expiration_date: null, status: 'open' },
        { underlying_symbol: 'MSFT', expiration_date: '2025-03-21', status: 'closed' },
      ],
    );
    expect(Object.fromEntries(m.earnings)).toEqual({ '2025-03-10': ['KO'] });
    expect(Object.fromEntries(m.exDividends)).toEqual({ '2025-03-11': ['T'] });
    expect(Object.fromEntries(m.expiries)).toEqual({ '2025-03-21': ['KO', 'KO'] });
  });
});

describe('jumps on a range change', () => {
  const today = { preset: 'today', from: null, to: null };
  it.each([
    { name: 'the first range seen never moves the grid', last: null, next: { preset: 'last_month', from: '2025-02-01', to: '2025-02-28' }, want: null },
    { name: 'a new range goes to the month of its start', last: today, next: { preset: 'last_month', from: '2025-02-01', to: '2025-02-28' }, want: { year: 2025, month: 1 } },
    { name: 'an as-of range without a start goes to its end', last: today, next: { preset: 'upto_last_year', from: null, to: '2024-12-31' }, want: { year: 2024, month: 11 } },
    { name: 'back to today stays where it is', last: { preset: 'mtd', from: '2025-03-01', to: '2025-03-09' }, next: today, want: null },
    { name: 'the same range again does not move it', last: { preset: 'mtd', from: '2025-03-01', to: '2025-03-09' }, next: { preset: 'mtd', from: '2025-03-01', to: '2025-03-09' }, want: null },
  ])('$name', ({ last, next, want }) => {
    expect(jumpForRange(last, next)).toEqual(want);
  });
});
