// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { PositionRow } from '../../api/positionTypes';
import { computeDateRange, type DatePreset } from '../../app/selections/dateRange';
import {
  bookSymbols,
  concentration,
  costBasisCards,
  costBasisText,
  costsOf,
  dashboardGreeks,
  earningsAlerts,
  expiringSoon,
  expiryBadgeColor,
  highlightedSector,
  isInTheMoney,
  pnlFigures,
  positionCounts,
  returnOnPremium,
  shownSet,
  windowRealized,
  type PnlInputs,
} from './figures';
import type { HistoryPoint, PnlAnswer, SectorEntry, SummaryAnswer } from './types';

const TODAY = new Date('2026-03-18T00:00:00');
const range = (preset: DatePreset, from?: string, to?: string) => computeDateRange(preset, TODAY, from ?? null, to ?? null);

const put = (underlying: string, extra: Partial<PositionRow> = {}): PositionRow => ({
  symbol: `${underlying} 260320P00100000`,
  underlying_symbol: underlying,
  instrument_type: 'Equity Option',
  option_type: 'P',
  direction: 'Short',
  quantity: -1,
  open_price: 2,
  strike: 100,
  ...extra,
});
const shares = (symbol: string, extra: Partial<PositionRow> = {}): PositionRow => ({
  symbol,
  underlying_symbol: symbol,
  instrument_type: 'Equity',
  direction: 'Long',
  quantity: 100,
  open_price: 50,
  current_price: 55,
  ...extra,
});
const sector = (key: string, symbols: string[]): SectorEntry => ({ sector: key, label: key, color: '#6366f1', count: symbols.length, pct: 50, symbols });

const TECH = sector('Technology', ['AAPL', 'MSFT']);
const POSITIONS = [put('AAPL', { delta: -0.3 }), shares('AAPL', { delta: 100 }), put('KO', { delta: -0.2 }), shares('msft')];

describe('the shown positions', () => {
  it.each([
    { name: 'all without a symbol or sector', underlying: null, sector: null, out: 4 },
    { name: 'the symbol narrows', underlying: 'AAPL', sector: null, out: 2 },
    { name: 'a sector narrows, its symbols compared upper-cased', underlying: null, sector: TECH, out: 3 },
    { name: 'symbol and sector together', underlying: 'KO', sector: TECH, out: 0 },
  ])('$name', ({ underlying, sector: s, out }) => {
    expect(shownSet(POSITIONS, underlying, s)).toHaveLength(out);
  });

  it('counts options and equity', () => {
    expect(positionCounts(POSITIONS)).toBe('2 options · 2 equity');
    expect(positionCounts([])).toBe('0 options · 0 equity');
  });
});

describe('Greeks', () => {
  const summary = { delta: 42, gamma: 1, theta: 5, vega: -2 };
  it('without a symbol or book are the summary portfolio Greeks', () => {
    expect(dashboardGreeks(POSITIONS, summary, false)).toBe(summary);
    expect(dashboardGreeks(POSITIONS, null, false)).toEqual({});
  });
  it('narrowed are the rows weighted as the summary weighs them, shares one delta a share by side, a sum of 0 shown as none', () => {
    const rows = [put('AAPL', { delta: -0.3, theta: 0.02, quantity: -2 }), put('AAPL', { direction: 'Long', option_type: 'C', delta: 0.5, theta: -0.04 }), shares('AAPL', { delta: 1, quantity: 300 }), shares('AAPL', { direction: 'Short', quantity: 100 })];
    expect(dashboardGreeks(rows, summary, true)).toEqual({ delta: 310, gamma: null, theta: -8, vega: null });
  });
});

describe('window realized', () => {
  const history: HistoryPoint[] = [
    { date: '2025-12-30', cumulative: 0 },
    { date: '2025-12-31', cumulative: 100 },
    { date: '2026-01-15', cumulative: 250 },
    { date: '2026-03-02', cumulative: 400 },
  ];
  it.each([
    { name: 'none for today', r: range('today'), out: null },
    { name: 'YTD: the end less the last point before January', r: range('ytd'), out: 300 },
    { name: 'last month: a window with no point inside keeps the level', r: range('last_month'), out: 0 },
    { name: 'an as-of cut-off without a start counts from 0', r: range('upto_last_month'), out: 250 },
    { name: 'a custom range before any point is 0', r: range('custom', '2025-01-01', '2025-06-30'), out: 0 },
  ])('$name', ({ r, out }) => {
    expect(windowRealized(history, r)).toBe(out);
  });
  it('is none for an empty curve', () => {
    expect(windowRealized([], range('ytd'))).toBeNull();
  });
});

describe('P&L figures', () => {
  const summary: SummaryAnswer = { net_realized: 1000, unrealized: -200 };
  const pnl: PnlAnswer = {
    net_realized: 800,
    by_underlying: [
      { symbol: 'AAPL', realized: 120, unrealized: 30, net_proceeds: 245, fees: 2.5 },
      { symbol: 'KO', realized: -40, unrealized: 10, net_proceeds: null, fees: 1.25 },
      { symbol: 'MSFT', realized: 5, unrealized: 0, net_proceeds: 90, fees: 4 },
    ],
  };
  const history: HistoryPoint[] = [
    { date: '2025-12-31', cumulative: 500 },
    { date: '2026-02-10', cumulative: 700 },
  ];
  const base: PnlInputs = { summary, pnl, history, netProceeds: { total: 3000 }, range: range('today'), underlying: null, bookId: null };

  it.each<{ name: string; inputs: Partial<PnlInputs>; out: { realized: number | null; unrealized: number | null; total: number | null; netProceeds: number | null } }>([
    { name: 'today, no symbol: the summary', inputs: {}, out: { realized: 1000, unrealized: -200, total: 800, netProceeds: 3000 } },
    { name: 'today with a symbol: its P&L row', inputs: { underlying: 'AAPL' }, out: { realized: 120, unrealized: 30, total: 150, netProceeds: 245 } },
    {
      name: "today with a symbol whose row has no net proceeds: the answer's total",
      inputs: { underlying: 'KO' },
      out: { realized: -40, unrealized: 10, total: -30, netProceeds: 3000 },
    },
    { name: 'today with a symbol without a row: the summary', inputs: { underlying: 'NVDA' }, out: { realized: 1000, unrealized: -200, total: 800, netProceeds: 3000 } },
    { name: 'YTD is a window: Total equals Realized', inputs: { range: range('ytd') }, out: { realized: 200, unrealized: -200, total: 200, netProceeds: 3000 } },
    {
      name: 'a range with a symbol ignores its row',
      inputs: { range: range('ytd'), underlying: 'AAPL' },
      out: { realized: 200, unrealized: -200, total: 200, netProceeds: 3000 },
    },
    {
      name: "an as-of cut-off without a book: the P&L answer's realized plus unrealized",
      inputs: { range: range('upto_last_month') },
      out: { realized: 800, unrealized: -200, total: 600, netProceeds: 3000 },
    },
    {
      name: 'an as-of cut-off with a book: the curve up to its end',
      inputs: { range: range('upto_last_month'), bookId: 3 },
      out: { realized: 700, unrealized: -200, total: 500, netProceeds: 3000 },
    },
    {
      name: 'an as-of cut-off before the P&L answer came: none',
      inputs: { range: range('yesterday'), pnl: null },
      out: { realized: null, unrealized: -200, total: null, netProceeds: 3000 },
    },
    { name: 'nothing loaded but the summary', inputs: { pnl: null, history: null, netProceeds: null }, out: { realized: 1000, unrealized: -200, total: 800, netProceeds: null } },
  ])('$name', ({ inputs, out }) => {
    const f = pnlFigures({ ...base, ...inputs });
    expect({ realized: f.realized, unrealized: f.unrealized, total: f.total, netProceeds: f.netProceeds }).toEqual(out);
  });

  it.each([
    { name: 'all rows', underlying: null, s: null, out: 7.75 },
    { name: 'the symbol', underlying: 'KO', s: null, out: 1.25 },
    { name: "the sector's symbols", underlying: null, s: TECH, out: 6.5 },
    { name: 'no data', underlying: null, s: null, out: 0, pnl: null },
  ])('costs: $name', ({ underlying, s, out, ...rest }) => {
    expect(costsOf('pnl' in rest ? rest.pnl : pnl, underlying, s)).toBe(out);
  });
});

describe('concentration', () => {
  it('values options by premium and shares by mark (else cost), largest first, with percentages', () => {
    const rows = [put('AAPL', { open_price: -2.5, quantity: -2 }), shares('KO', { current_price: null, open_price: 60, quantity: 10 }), shares('SPY', { current_price: 400, quantity: 1 })];
    expect(concentration(rows, null)).toEqual([
      { name: 'KO', value: 600, pct: 40 },
      { name: 'AAPL', value: 500, pct: 33.3 },
      { name: 'SPY', value: 400, pct: 26.7 },
    ]);
  });

  it('keeps nine underlyings and sums the rest into "Other"', () => {
    const rows = Array.from({ length: 11 }, (_, i) => shares(`S${i}`, { current_price: 100 - i, quantity: 1 }));
    const slices = concentration(rows, null);
    expect(slices.map((s) => s.name)).toEqual(['S0', 'S1', 'S2', 'S3', 'S4', 'S5', 'S6', 'S7', 'S8', 'Other']);
    expect(slices.at(-1)?.value).toBe(91 + 90);
  });

  it('follows the sector, not the symbol', () => {
    expect(concentration(POSITIONS, TECH).map((s) => s.name)).toEqual(['AAPL', 'msft']);
  });
});

describe('expiring soon', () => {
  it('lists options of the shown set within the window, soonest first', () => {
    const rows = [put('A', { current_dte: 6 }), put('B', { current_dte: 1 }), put('C', { current_dte: 8 }), put('D', { current_dte: null }), shares('E', { current_dte: 0 }), put('F', { current_dte: 1 })];
    expect(expiringSoon(rows, 7).map((r) => r.underlying_symbol)).toEqual(['B', 'F', 'A']);
  });

  it.each([
    { name: 'a put under its strike', row: put('X', { underlying_price: 99 }), itm: true },
    { name: 'a put above its strike', row: put('X', { underlying_price: 101 }), itm: false },
    { name: 'a call above its strike', row: put('X', { option_type: 'C', underlying_price: 101 }), itm: true },
    { name: 'no underlying price', row: put('X', { underlying_price: null }), itm: false },
  ])('in the money: $name', ({ row, itm }) => {
    expect(isInTheMoney(row)).toBe(itm);
  });

  it('return on premium and the badge colour', () => {
    expect(returnOnPremium(put('X', { unrealized_pnl: 150, open_price: 2, quantity: -1 }))).toBe(75);
    expect(returnOnPremium(put('X', { unrealized_pnl: null }))).toBeNull();
    expect(returnOnPremium(put('X', { unrealized_pnl: 10, open_price: 0 }))).toBeNull();
    expect([1, 2, 3, 5, 6].map(expiryBadgeColor)).toEqual([
      'var(--color-negative)',
      'var(--color-negative)',
      'var(--color-selection)',
      'var(--color-selection)',
      'var(--color-warning)',
    ]);
  });
});

describe('earnings alerts', () => {
  const now = Date.parse('2026-03-18T15:00:00Z');
  const alerts = [
    { symbol: 'AAPL', earnings_date: '2026-03-19', time_of_day: 'AMC' },
    { symbol: 'KO', earnings_date: '2026-03-25', time_of_day: 'Unknown' },
    { symbol: 'PEP', earnings_date: '2026-03-26', time_of_day: 'BMO' },
    { symbol: 'JPM', earnings_date: '2026-04-20' },
  ];
  it('counts days up to the date at midnight UTC and keeps those within the window; an unknown time is none', () => {
    expect(earningsAlerts(alerts, null, now, 14)).toEqual([
      { symbol: 'AAPL', days: 1, timeOfDay: 'AMC' },
      { symbol: 'KO', days: 7, timeOfDay: null },
      { symbol: 'PEP', days: 8, timeOfDay: 'BMO' },
    ]);
  });
  it("under a book keeps the book's symbols only", () => {
    const symbols = bookSymbols({ by_underlying: [{ symbol: 'KO' }] }, 4);
    expect(earningsAlerts(alerts, symbols, now, 14).map((a) => a.symbol)).toEqual(['KO']);
    expect(bookSymbols({ by_underlying: [{ symbol: 'KO' }] }, null)).toBeNull();
  });
});

describe('cost basis', () => {
  const answer = {
    positions: [
      { symbol: 'KO', shares: 100, cost_basis_per_share: 58.76, wheel_basis: 58.6, share_cost_basis: 60 },
      { symbol: 'F', shares: 100, cost_basis_per_share: 0, wheel_basis: null, share_cost_basis: null },
    ],
  };
  it.each([
    { method: 'trade_history' as const, out: [[58.76, 'net invested / share'], [0, 'net invested / share']] },
    { method: 'wheel' as const, out: [[58.6, 'all-in (wheel)'], [0, 'net invested / share']] },
    { method: 'share_cost' as const, out: [[60, 'share cost / share'], [0, 'net invested / share']] },
  ])('by $method, falling back to net invested', ({ method, out }) => {
    expect(costBasisCards(answer, null, method).map((c) => [c.value, c.caption])).toEqual(out);
  });
  it('is restricted to the symbols of a book', () => {
    expect(costBasisCards(answer, new Set(['F']), 'wheel').map((c) => c.symbol)).toEqual(['F']);
  });
  it.each([
    [null, '—'],
    [0, 'Free'],
    [1234.5, '$1,234.50'],
  ])('%s reads %s', (v, text) => {
    expect(costBasisText(v)).toBe(text);
  });
});

describe('the highlighted sector', () => {
  const sectors = [TECH, sector('Energy', ['XOM'])];
  it.each([
    { name: 'the chosen one', chosen: 'Energy', underlying: 'AAPL', out: 'Energy' },
    { name: "the symbol's, compared upper-cased", chosen: null, underlying: 'xom', out: 'Energy' },
    { name: 'none', chosen: null, underlying: null, out: undefined },
  ])('$name', ({ chosen, underlying, out }) => {
    expect(highlightedSector(sectors, chosen, underlying)?.sector).toBe(out);
  });
});
