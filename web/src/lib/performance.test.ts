import { describe, expect, it } from 'vitest';
import {
  annualRates,
  cycleStreaks,
  cyclesByReturn,
  effectiveMetrics,
  filterUnderlyingRows,
  monthlyRealized,
  profitFactor,
  sortUnderlyingRows,
  topRates,
  underlyingTotals,
  type UnderlyingPnl,
} from './performance';
import { loadHiddenSections, loadMetricCardLayout, METRIC_CARDS } from './performanceLayout';
import { performanceReviewPrompt, REVIEW_CLOSING, REVIEW_WITHOUT_METRICS } from './performanceReview';
import { cycleReturn, METRICS } from '../test/performanceFixture';

const cycle = cycleReturn;

describe('effectiveMetrics', () => {
  it.each([
    { name: 'no underlying: the answer unchanged', u: null, expected: { total_cycles: 4, wins: 3, losses: 1, win_rate: 75, avg_return: 52.5, avg_duration: 20 } },
    { name: 'one underlying: its cycles alone, rounded', u: 'AAPL', expected: { total_cycles: 2, wins: 1, losses: 1, win_rate: 50, avg_return: 37.5, avg_duration: 17.5 } },
    { name: 'an underlying without cycles: zeros', u: 'SPY', expected: { total_cycles: 0, wins: 0, losses: 0, win_rate: 0, avg_return: 0, avg_duration: 0 } },
  ])('$name', ({ u, expected }) => {
    const m = effectiveMetrics(METRICS, u);
    expect(m).toMatchObject(expected);
    expect(m.cycle_returns.every((c) => !u || c.underlying_symbol === u)).toBe(true);
  });

  it('rounds the rate to 1 decimal and the return to cents', () => {
    const m = effectiveMetrics({ ...METRICS, cycle_returns: [cycle('X', 10, 1), cycle('X', 10.005, 2), cycle('X', -3, 2)] }, 'X');
    expect(m.win_rate).toBe(66.7);
    expect(m.avg_return).toBe(5.67);
    expect(m.avg_duration).toBe(1.7);
  });
});

describe('cycleStreaks', () => {
  it.each([
    { name: 'no completion times: none', cycles: [cycle('A', 1, 1)], expected: null },
    {
      name: 'in completion order, not answer order: W L W W',
      cycles: [cycle('A', 5, 1, '2025-03-01'), cycle('A', -1, 1, '2025-01-02'), cycle('A', 2, 1, '2025-01-01'), cycle('A', 3, 1, '2025-02-01')],
      expected: { current: 2, currentWin: true, bestWins: 2, bestLosses: 1 },
    },
    {
      name: 'ending in losses: the current streak counts them',
      cycles: [cycle('A', 5, 1, '2025-01-01'), cycle('A', 6, 1, '2025-01-02'), cycle('A', 7, 1, '2025-01-03'), cycle('A', -1, 1, '2025-01-04'), cycle('A', -2, 1, '2025-01-05')],
      expected: { current: 2, currentWin: false, bestWins: 3, bestLosses: 2 },
    },
    {
      name: 'cycles without a completion time are left out',
      cycles: [cycle('A', -5, 1, null), cycle('A', 6, 1, '2025-01-02')],
      expected: { current: 1, currentWin: true, bestWins: 1, bestLosses: 0 },
    },
  ])('$name', ({ cycles, expected }) => {
    expect(cycleStreaks(cycles)).toEqual(expected);
  });
});

describe('profitFactor', () => {
  it.each([
    { name: 'no cycles: none', cycles: [], expected: null },
    { name: 'wins over losses', cycles: METRICS.cycle_returns, expected: { grossWins: 255, grossLosses: 45, factor: 255 / 45, avgWin: 85, avgLoss: 45 } },
    { name: 'no losses: no factor, no average loss', cycles: [cycle('A', 10, 1)], expected: { grossWins: 10, grossLosses: 0, factor: null, avgWin: 10, avgLoss: null } },
    { name: 'no wins: factor 0, no average win', cycles: [cycle('A', -10, 1), cycle('B', -30, 1)], expected: { grossWins: 0, grossLosses: 40, factor: 0, avgWin: null, avgLoss: 20 } },
  ])('$name', ({ cycles, expected }) => {
    expect(profitFactor(cycles)).toEqual(expected);
  });
});

describe('annual rates', () => {
  it('sums return and days per underlying; the symbol stands in for a missing underlying; zero days have none', () => {
    const cycles = [cycle('AAPL', 120, 14), cycle('AAPL', -45, 21), { ...cycle('', 30, 0), symbol: 'XYZ 250117P' }, cycle('KO', 135, 45)];
    expect(annualRates(cycles)).toEqual([
      { underlying: 'AAPL', rate: 782.14 },
      { underlying: 'XYZ 250117P', rate: null },
      { underlying: 'KO', rate: 1095 },
    ]);
    expect(topRates(annualRates(cycles))).toEqual([
      { underlying: 'KO', rate: 1095 },
      { underlying: 'AAPL', rate: 782.14 },
    ]);
  });

  it('with fewer than five cycles the best and worst lists are the same cycles in opposite orders', () => {
    const best = cyclesByReturn(METRICS.cycle_returns, 'desc').slice(0, 5);
    const worst = cyclesByReturn(METRICS.cycle_returns, 'asc').slice(0, 5);
    expect(best.map((c) => c.total_return)).toEqual([120, 75, 60, -45]);
    expect(worst).toEqual([...best].reverse());
  });
});

describe('monthlyRealized', () => {
  const history = [
    { date: '2025-01-05', cumulative: 100 },
    { date: '2025-01-28', cumulative: 250 },
    { date: '2025-02-10', cumulative: 200.254 },
    { date: '2025-04-02', cumulative: 500 },
  ];
  it.each([
    {
      name: 'the last value of each month less the month before (the first less 0)',
      from: null,
      to: null,
      expected: [
        ['2025-01', 'Jan 25', 250],
        ['2025-02', 'Feb 25', -49.75],
        ['2025-04', 'Apr 25', 299.75],
      ],
    },
    { name: 'a range that starts mid-month keeps that month', from: '2025-02-20', to: '2025-04-30', expected: [['2025-02', 'Feb 25', -49.75], ['2025-04', 'Apr 25', 299.75]] },
    { name: 'months after the end are dropped; the first day counts', from: null, to: '2025-02-01', expected: [['2025-01', 'Jan 25', 250], ['2025-02', 'Feb 25', -49.75]] },
    { name: 'no month in the range', from: '2025-05-01', to: '2025-06-30', expected: [] },
  ])('$name', ({ from, to, expected }) => {
    expect(monthlyRealized(history, from, to).map((m) => [m.month, m.label, m.pnl])).toEqual(expected);
  });
});

describe('by-underlying rows', () => {
  const rows: UnderlyingPnl[] = [
    { symbol: 'AAPL', realized: 100, unrealized: -20, cost_basis: 1000, fees: 3 },
    { symbol: 'KO', realized: -50, unrealized: 10, cost_basis: 0, fees: 1 },
    { symbol: 'MSFT', realized: 300, unrealized: 0, cost_basis: 2000, fees: 2 },
    { symbol: 'SPY', realized: 0, unrealized: 0, cost_basis: null, fees: null },
  ];
  const rates = new Map([
    ['AAPL', 500],
    ['MSFT', 100],
  ]);
  const order = (r: UnderlyingPnl[]) => r.map((x) => x.symbol);

  it.each([
    { name: 'all, by total P&L largest first', u: null, f: 'all' as const, key: null, dir: 'asc' as const, expected: ['MSFT', 'AAPL', 'SPY', 'KO'] },
    { name: 'profitable only', u: null, f: 'profitable' as const, key: null, dir: 'asc' as const, expected: ['MSFT', 'AAPL'] },
    { name: 'losing only', u: null, f: 'losing' as const, key: null, dir: 'asc' as const, expected: ['KO'] },
    { name: 'the underlying alone', u: 'KO', f: 'all' as const, key: null, dir: 'asc' as const, expected: ['KO'] },
    { name: 'annual rate descending, missing lowest', u: null, f: 'all' as const, key: 'ann_rate', dir: 'desc' as const, expected: ['AAPL', 'MSFT', 'KO', 'SPY'] },
    { name: 'ROC ascending: zero and missing cost basis lowest', u: null, f: 'all' as const, key: 'roc', dir: 'asc' as const, expected: ['KO', 'SPY', 'AAPL', 'MSFT'] },
    { name: 'fees ascending, missing lowest', u: null, f: 'all' as const, key: 'fees', dir: 'asc' as const, expected: ['SPY', 'KO', 'MSFT', 'AAPL'] },
  ])('$name', ({ u, f, key, dir, expected }) => {
    expect(order(sortUnderlyingRows(filterUnderlyingRows(rows, u, f), key, dir, rates))).toEqual(expected);
  });

  it('the Total row sums the shown rows; its ROC is that of the sums', () => {
    expect(underlyingTotals(rows)).toEqual({ realized: 350, unrealized: -10, costBasis: 3000, roc: (350 / 3000) * 100, fees: 6 });
    expect(underlyingTotals([rows[1]!]).roc).toBeNull();
  });
});

describe('stored layout', () => {
  const storageWith = (key: string, value: string) => {
    localStorage.setItem(key, value);
    return localStorage;
  };
  it.each([
    { name: 'nothing stored: nothing hidden', stored: null, hidden: [] },
    { name: 'the object form', stored: '{"hidden":["charts","cash"]}', hidden: ['charts', 'cash'] },
    { name: 'a plain array of keys is the hidden list', stored: '["strips","monthly"]', hidden: ['strips', 'monthly'] },
    { name: 'unreadable: nothing hidden', stored: '{not json', hidden: [] },
  ])('sections: $name', ({ stored, hidden }) => {
    const storage = stored === null ? localStorage : storageWith('journal_sections', stored);
    expect([...loadHiddenSections(storage)]).toEqual(hidden);
  });

  it('metric cards: stored keys that are still cards, new cards appended in definition order, the stored hidden set', () => {
    storageWith('journal_metric_cards', JSON.stringify({ order: ['avg_loss', 'gone', 'win_rate'], hidden: ['streak'] }));
    const layout = loadMetricCardLayout();
    expect(layout.order).toEqual(['avg_loss', 'win_rate', ...METRIC_CARDS.map((c) => c.key).filter((k) => k !== 'avg_loss' && k !== 'win_rate')]);
    expect([...layout.hidden]).toEqual(['streak']);
  });
});

describe('performanceReviewPrompt', () => {
  const tableRows: UnderlyingPnl[] = [
    { symbol: 'MSFT', realized: 300, unrealized: 0 },
    { symbol: 'AAPL', realized: 100, unrealized: -120.4 },
  ];

  it('without metrics asks for a review', () => {
    expect(performanceReviewPrompt({ metrics: null, rangeLabel: null, underlying: null, tableRows })).toBe(REVIEW_WITHOUT_METRICS);
  });

  it('writes every line it has data for, in order', () => {
    const text = performanceReviewPrompt({ metrics: METRICS, rangeLabel: null, underlying: null, tableRows });
    expect(text.split('\n')).toEqual([
      'Performance review — All time',
      '4 positions | 75.0% win rate (3W 1L) | avg +$53/cycle | avg 20d',
      'Risk: PF 5.67x | avg win +$85 | avg loss -$45',
      'Streaks: current 1W | best 2W/1L',
      'Best cycles: AAPL +$120(14d), KO +$75(15d), KO +$60(30d), AAPL -$45(21d)',
      'Worst cycles: AAPL -$45(21d), KO +$60(30d), KO +$75(15d), AAPL +$120(14d)',
      'Ann. rates: KO +$1,095/yr, AAPL +$782/yr',
      'By underlying: MSFT +$300, AAPL -$20',
      REVIEW_CLOSING,
    ]);
  });

  it('a YTD range with an underlying names both; lines without data are left out', () => {
    const m = effectiveMetrics(METRICS, 'SPY');
    const text = performanceReviewPrompt({ metrics: m, rangeLabel: 'YTD', underlying: 'SPY', tableRows: [] });
    expect(text.split('\n')).toEqual(['Performance review — YTD | SPY only', '0 positions | 0.0% win rate (0W 0L) | avg +$0/cycle | avg 0d', REVIEW_CLOSING]);
  });
});
