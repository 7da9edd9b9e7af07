// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { cashCategoryBadgeStyle, cashMonthEntries, capitalizeWords, formatSignedMoney } from './cashFlow';
import { setFormatterSettings, DEFAULT_FORMATTER_SETTINGS } from './format';
import { cycleSums, groupCycles, sortCycles, tradeEventColor, tradeEventLabel, type CompletedCycle, type CycleTrade } from './wheelCycles';

describe('tradeEventLabel', () => {
  const option = (action: string, option_type: string | null): CycleTrade => ({ id: 1, instrument_type: 'Equity Option', action, option_type });
  const shares = (action: string): CycleTrade => ({ id: 1, instrument_type: 'Equity', action });
  it.each([
    { trade: shares('Buy'), label: 'Assignment' },
    { trade: shares('BTO'), label: 'Assignment' },
    { trade: shares('Sell'), label: 'Called Away' },
    { trade: shares('STC'), label: 'Called Away' },
    { trade: shares('Dividend'), label: 'Dividend' },
    { trade: option('STO', 'P'), label: 'Put Sold' },
    { trade: option('STO', 'C'), label: 'CC Sold' },
    { trade: option('STO', null), label: 'Sold' },
    { trade: option('STC', 'P'), label: 'Put Closed' },
    { trade: option('STC', 'C'), label: 'CC Closed' },
    { trade: option('STC', null), label: 'Closed' },
    { trade: option('BTO', 'P'), label: 'Put Bought' },
    { trade: option('BTO', 'C'), label: 'CC Bought' },
    { trade: option('BTC', 'P'), label: 'Put Bought Back' },
    { trade: option('BTC', 'C'), label: 'CC Bought Back' },
    { trade: option('Assignment', 'P'), label: 'Assignment' },
    { trade: option('Expiration', 'C'), label: 'Expiration' },
  ])('$trade.instrument_type $trade.action $trade.option_type is "$label"', ({ trade, label }) => {
    expect(tradeEventLabel(trade)).toBe(label);
  });

  it.each([
    ['Assignment', '--color-warning'],
    ['Called Away', '--accent-lit'],
    ['Put Sold', '--color-positive'],
    ['CC Closed', '--color-negative'],
    ['Put Bought Back', '--color-negative'],
    ['Expiration', '--text-muted'],
  ])('%s takes %s', (label, property) => {
    expect(tradeEventColor(label, (name) => `<${name}>`)).toBe(`<${property}>`);
  });
});

describe('cycles table', () => {
  const c = (id: number, underlying: string, extra: Partial<CompletedCycle> = {}): CompletedCycle => ({ id, underlying_symbol: underlying, ...extra });
  const cycles = [
    c(1, 'KO', { started_at: '2025-03-01', strategy_return: 50, total_return: 999, pre_assignment_premium: 10, total_premium: 20, equity_gain: 20, ann_return: 12 }),
    c(2, 'F', { started_at: '2025-01-01', total_return: 155, total_premium: 55, equity_gain: 100 }),
    c(3, 'KO', { started_at: '2024-11-01', strategy_return: -30, total_premium: 15, equity_gain: -45 }),
    c(4, 'T', { started_at: '2025-02-01' }),
  ];
  const ids = (list: readonly CompletedCycle[]) => list.map((x) => x.id);

  it.each([
    { name: 'no sort column: the sidecar order', key: null, dir: 'asc' as const, expected: [1, 2, 3, 4] },
    { name: 'dates ascending', key: 'dates', dir: 'asc' as const, expected: [3, 2, 4, 1] },
    { name: 'total return descending: the strategy return first, missing lowest', key: 'total_return', dir: 'desc' as const, expected: [2, 1, 3, 4] },
    { name: 'put premium ascending: missing counts as 0, equal values keep their order', key: 'put_prem', dir: 'asc' as const, expected: [2, 3, 4, 1] },
    { name: 'ann. return ascending: missing lowest', key: 'ann_return', dir: 'asc' as const, expected: [2, 3, 4, 1] },
  ])('$name', ({ key, dir, expected }) => {
    expect(ids(sortCycles(cycles, key, dir))).toEqual(expected);
  });

  it('gathers cycles by underlying in order of first occurrence; only an underlying with several gets sums', () => {
    const groups = groupCycles(sortCycles(cycles, 'dates', 'asc'));
    expect(groups.map((g) => [g.underlying, ids(g.cycles)])).toEqual([
      ['KO', [3, 1]],
      ['F', [2]],
      ['T', [4]],
    ]);
    expect(groups[0]!.sums).toEqual({ putPremium: 10, ccPremium: 35, equity: -25, total: 20 });
    expect(groups[1]!.sums).toBeNull();
    expect(cycleSums(cycles).total).toBe(175);
  });
});

describe('cash flow texts', () => {
  it.each([
    { v: 0, decimals: 0, text: '$0.00' },
    { v: 50000, decimals: 0, text: '+$50,000' },
    { v: -1234.5, decimals: 2, text: '\u2212$1,234.50' },
  ])('formatSignedMoney($v) at $decimals decimals is $text', ({ v, decimals, text }) => {
    setFormatterSettings({ priceDecimals: decimals });
    try {
      expect(formatSignedMoney(v)).toBe(text);
    } finally {
      setFormatterSettings(DEFAULT_FORMATTER_SETTINGS);
    }
  });

  it('a month lists only the series that moved, signed, in series order', () => {
    expect(cashMonthEntries({ month: '2025-03', deposits: 500, interest_earned: 0, dividends: 12.5, fees: -3.25, interest_paid: 0 })).toEqual([
      { label: 'Deposits', color: '#22c55e', value: 500, text: '+$500.00' },
      { label: 'Dividends', color: '#818cf8', value: 12.5, text: '+$12.50' },
      { label: 'Account fees', color: '#f97316', value: -3.25, text: '\u2212$3.25' },
    ]);
  });

  it('badges: the category colour with alpha, unknown categories in the fallback colour', () => {
    expect(cashCategoryBadgeStyle('fee')).toEqual({ color: '#f97316', background: '#f973161a', border: '1px solid #f9731633' });
    expect(cashCategoryBadgeStyle('toString').color).toBe('#9090c0');
    expect(capitalizeWords('money movement')).toBe('Money Movement');
  });
});
