// The completed wheel cycles of the Performance page: their sort, the rows gathered by
// underlying, the totals, and the names and colours of each trade of a cycle's history.

import { sortRows } from './tableGroups';

export interface CompletedCycle {
  id: number;
  underlying_symbol: string;
  started_at?: string | null;
  completed_at?: string | null;
  days?: number | null;
  strategy_days?: number | null;
  assignment_strike?: number | null;
  call_strike?: number | null;
  pre_assignment_premium?: number | null;
  total_premium?: number | null;
  equity_gain?: number | null;
  total_return?: number | null;
  strategy_return?: number | null;
  /** Percent. */
  ann_return?: number | null;
}

export interface CyclesAnswer {
  active?: unknown[];
  completed?: CompletedCycle[];
}

export interface CycleTrade {
  id: number;
  executed_at?: string | null;
  instrument_type?: string | null;
  action?: string | null;
  option_type?: string | null;
  symbol?: string | null;
  underlying_symbol?: string | null;
  strike?: number | null;
  expiration_date?: string | null;
  quantity?: number | null;
  fill_price?: number | null;
  total_value?: number | null;
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const LOWEST = -Infinity;
const orLowest = (v: number | null | undefined) => (num(v) ? v : LOWEST);
const orZero = (v: number | null | undefined) => (num(v) ? v : 0);

/** The cycle's days: the strategy's span, else the cycle's own. */
export const cycleDays = (c: CompletedCycle): number | null => (num(c.strategy_days) ? c.strategy_days : num(c.days) ? c.days : null);
/** The cycle's result: the strategy's return (premium before assignment included), else the cycle's own. */
export const cycleReturn = (c: CompletedCycle): number | null =>
  num(c.strategy_return) ? c.strategy_return : num(c.total_return) ? c.total_return : null;

/** The sort value of a cycle under a column; missing values sort lowest. */
export function cycleSortValue(key: string, c: CompletedCycle): number | string {
  switch (key) {
    case 'underlying':
      return c.underlying_symbol ?? '';
    case 'dates':
      return c.started_at ?? '';
    case 'days':
      return cycleDays(c) ?? LOWEST;
    case 'asgn_at':
      return orLowest(c.assignment_strike);
    case 'called_at':
      return orLowest(c.call_strike);
    case 'put_prem':
      return orZero(c.pre_assignment_premium);
    case 'cc_prem':
      return orZero(c.total_premium);
    case 'equity_delta':
      return orLowest(c.equity_gain);
    case 'total_return':
      return cycleReturn(c) ?? LOWEST;
    case 'ann_return':
      return orLowest(c.ann_return);
    default:
      return 0;
  }
}

/** The cycles by a column, compared with less and greater than; equal values keep the sidecar's order. */
export function sortCycles(cycles: readonly CompletedCycle[], sortKey: string | null, dir: 'asc' | 'desc'): CompletedCycle[] {
  return sortRows(cycles, sortKey ? (c) => cycleSortValue(sortKey, c) : null, dir);
}

export interface CycleSums {
  putPremium: number;
  ccPremium: number;
  equity: number;
  total: number;
}

export function cycleSums(cycles: readonly CompletedCycle[]): CycleSums {
  return cycles.reduce(
    (s, c) => ({
      putPremium: s.putPremium + orZero(c.pre_assignment_premium),
      ccPremium: s.ccPremium + orZero(c.total_premium),
      equity: s.equity + orZero(c.equity_gain),
      total: s.total + orZero(cycleReturn(c)),
    }),
    { putPremium: 0, ccPremium: 0, equity: 0, total: 0 },
  );
}

export interface CycleGroup {
  underlying: string;
  cycles: CompletedCycle[];
  /** Only for an underlying with more than one cycle. */
  sums: CycleSums | null;
}

/** The sorted cycles gathered by underlying, in the order each underlying first occurs. */
export function groupCycles(sorted: readonly CompletedCycle[]): CycleGroup[] {
  const groups = new Map<string, CompletedCycle[]>();
  for (const c of sorted) {
    const list = groups.get(c.underlying_symbol);
    if (list) list.push(c);
    else groups.set(c.underlying_symbol, [c]);
  }
  return [...groups].map(([underlying, cycles]) => ({ underlying, cycles, sums: cycles.length > 1 ? cycleSums(cycles) : null }));
}

const isOption = (t: CycleTrade) => (t.instrument_type ?? '').toLowerCase().includes('option');

/** What a trade did in the wheel: "Put Sold", "Assignment", "CC Sold", "Called Away"… */
export function tradeEventLabel(t: CycleTrade): string {
  const action = t.action ?? '';
  if (!isOption(t)) {
    if (action === 'Buy' || action === 'BTO') return 'Assignment';
    if (action === 'Sell' || action === 'STC') return 'Called Away';
    return action;
  }
  const put = t.option_type === 'P';
  const call = !put;
  switch (action) {
    case 'STO':
      return put ? 'Put Sold' : t.option_type === 'C' ? 'CC Sold' : 'Sold';
    case 'STC':
      return put ? 'Put Closed' : t.option_type === 'C' ? 'CC Closed' : 'Closed';
    case 'BTO':
      return call ? 'CC Bought' : 'Put Bought';
    case 'BTC':
      return call ? 'CC Bought Back' : 'Put Bought Back';
    default:
      return action;
  }
}

/**
 * The theme colour of a trade's label: Assignment warning, Called Away light accent, sales
 * positive, closes and buys negative, anything else muted. `cssVar` reads a theme property.
 */
export function tradeEventColor(label: string, cssVar: (name: string) => string): string {
  if (label === 'Assignment') return cssVar('--color-warning');
  if (label === 'Called Away') return cssVar('--accent-lit');
  if (label.includes('Sold')) return cssVar('--color-positive');
  if (label.includes('Closed') || label.includes('Bought')) return cssVar('--color-negative');
  return cssVar('--text-muted');
}
