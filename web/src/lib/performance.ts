// The figures of the Performance page, worked out from the sidecar's metrics and P&L answers:
// the metrics of one underlying, streaks, profit factor, annual rates, monthly realized P&L and
// the by-underlying rows. A "cycle" here is one entry of `cycle_returns`: the whole life of
// one option symbol.

import { SHORT_MONTHS } from '../app/selections/dateRange';
import { signedMoney } from './numberFormat';
import { sortRows } from './tableGroups';

export interface CycleReturn {
  symbol: string;
  underlying_symbol?: string | null;
  total_return: number;
  days: number;
  win: boolean;
  completed_at?: string | null;
}

export interface MetricsAnswer {
  total_cycles: number;
  wins: number;
  losses: number;
  /** Percent. */
  win_rate: number;
  /** Dollars per cycle. */
  avg_return: number;
  /** Days. */
  avg_duration: number;
  cycle_returns: CycleReturn[];
}

export interface UnderlyingPnl {
  symbol: string;
  realized?: number | null;
  unrealized?: number | null;
  cost_basis?: number | null;
  fees?: number | null;
  avg_days?: number | null;
  last_trade?: string | null;
  underlying_price?: number | null;
}

export interface PnlHistoryPoint {
  date: string;
  cumulative: number;
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const roundTo = (v: number, decimals: number) => {
  const f = 10 ** decimals;
  return Math.round(v * f) / f;
};

/** The underlying a cycle belongs to: its underlying symbol, else its own symbol. */
export function underlyingOf(c: CycleReturn): string {
  return c.underlying_symbol || c.symbol;
}

/**
 * The metrics the page shows: the answer itself without an underlying; with one, the counts,
 * rate, average return and duration of that underlying's cycles alone (zeros when it has none).
 */
export function effectiveMetrics(answer: MetricsAnswer, underlying: string | null): MetricsAnswer {
  if (!underlying) return answer;
  const cycles = (answer.cycle_returns ?? []).filter((c) => c.underlying_symbol === underlying);
  const n = cycles.length;
  if (n === 0) {
    return { ...answer, total_cycles: 0, wins: 0, losses: 0, win_rate: 0, avg_return: 0, avg_duration: 0, cycle_returns: [] };
  }
  const wins = cycles.filter((c) => c.win).length;
  const sum = (f: (c: CycleReturn) => number) => cycles.reduce((s, c) => s + (num(f(c)) ? f(c) : 0), 0);
  return {
    ...answer,
    total_cycles: n,
    wins,
    losses: n - wins,
    win_rate: roundTo((wins / n) * 100, 1),
    avg_return: roundTo(sum((c) => c.total_return) / n, 2),
    avg_duration: roundTo(sum((c) => c.days) / n, 1),
    cycle_returns: cycles,
  };
}

export interface Streaks {
  current: number;
  currentWin: boolean;
  bestWins: number;
  bestLosses: number;
}

/** Runs of wins and losses in order of completion; null when no cycle has a completion time. */
export function cycleStreaks(cycles: readonly CycleReturn[]): Streaks | null {
  const done = cycles
    .map((c, i) => ({ c, i }))
    .filter(({ c }) => typeof c.completed_at === 'string' && c.completed_at !== '')
    .sort((a, b) => (a.c.completed_at! < b.c.completed_at! ? -1 : a.c.completed_at! > b.c.completed_at! ? 1 : a.i - b.i))
    .map(({ c }) => c.win);
  if (done.length === 0) return null;
  let bestWins = 0;
  let bestLosses = 0;
  let run = 0;
  for (let i = 0; i < done.length; i++) {
    run = i > 0 && done[i] === done[i - 1] ? run + 1 : 1;
    if (done[i]) bestWins = Math.max(bestWins, run);
    else bestLosses = Math.max(bestLosses, run);
  }
  return { current: run, currentWin: done[done.length - 1]!, bestWins, bestLosses };
}

export interface ProfitFactor {
  grossWins: number;
  grossLosses: number;
  /** None when nothing was lost. */
  factor: number | null;
  avgWin: number | null;
  avgLoss: number | null;
}

/** Gross winning over gross losing dollars; null without cycles. */
export function profitFactor(cycles: readonly CycleReturn[]): ProfitFactor | null {
  if (cycles.length === 0) return null;
  let grossWins = 0;
  let grossLosses = 0;
  let wins = 0;
  for (const c of cycles) {
    const r = num(c.total_return) ? c.total_return : 0;
    if (c.win) {
      grossWins += r;
      wins += 1;
    } else {
      grossLosses += Math.abs(r);
    }
  }
  const losses = cycles.length - wins;
  return {
    grossWins,
    grossLosses,
    factor: grossLosses > 0 ? grossWins / grossLosses : null,
    avgWin: wins > 0 ? grossWins / wins : null,
    avgLoss: losses > 0 ? grossLosses / losses : null,
  };
}

export interface AnnualRate {
  underlying: string;
  /** Dollars per year at the average cadence, 2 decimals; null when the days sum to 0. */
  rate: number | null;
}

/** Per underlying (in order of first appearance): summed return over summed days, times 365. */
export function annualRates(cycles: readonly CycleReturn[]): AnnualRate[] {
  const sums = new Map<string, { ret: number; days: number }>();
  for (const c of cycles) {
    const key = underlyingOf(c);
    const s = sums.get(key) ?? { ret: 0, days: 0 };
    s.ret += num(c.total_return) ? c.total_return : 0;
    s.days += num(c.days) ? c.days : 0;
    sums.set(key, s);
  }
  return [...sums].map(([underlying, s]) => ({ underlying, rate: s.days === 0 ? null : roundTo((s.ret / s.days) * 365, 2) }));
}

/** The annual rates by underlying, for lookups (missing and null alike have no rate). */
export function annualRateMap(cycles: readonly CycleReturn[]): Map<string, number> {
  return new Map(annualRates(cycles).flatMap((r) => (r.rate === null ? [] : [[r.underlying, r.rate] as const])));
}

/** The `n` highest rates, highest first. */
export function topRates(rates: readonly AnnualRate[], n = 5): Array<{ underlying: string; rate: number }> {
  return rates
    .flatMap((r) => (r.rate === null ? [] : [{ underlying: r.underlying, rate: r.rate }]))
    .sort((a, b) => b.rate - a.rate)
    .slice(0, n);
}

/** Every cycle by return, largest first (equal returns keep the answer's order). */
export function cyclesByReturn(cycles: readonly CycleReturn[], dir: 'desc' | 'asc'): CycleReturn[] {
  return sortRows(cycles, (c) => (num(c.total_return) ? c.total_return : 0), dir);
}

/** "Mar 25": a YYYY-MM month as its 15th day in en-US short month and 2-digit year. */
export function monthLabel(month: string): string {
  const [y, m] = month.split('-').map(Number);
  if (!num(y) || !num(m) || !SHORT_MONTHS[m - 1]) return month;
  return `${SHORT_MONTHS[m - 1]} ${String(y).slice(-2)}`;
}

export interface MonthlyPnl {
  month: string;
  label: string;
  pnl: number;
}

/**
 * Realized P&L per month from the cumulative history: the last value of each month less the
 * month before it in the list (the first less 0). Months wholly outside the range are dropped
 * afterwards, so a range that starts mid-month keeps that month.
 */
export function monthlyRealized(history: readonly PnlHistoryPoint[], from: string | null, to: string | null): MonthlyPnl[] {
  const lastOf = new Map<string, number>();
  for (const p of history) {
    if (typeof p.date !== 'string' || p.date.length < 7 || !num(p.cumulative)) continue;
    lastOf.set(p.date.slice(0, 7), p.cumulative);
  }
  let previous = 0;
  const months: MonthlyPnl[] = [];
  for (const [month, value] of lastOf) {
    months.push({ month, label: monthLabel(month), pnl: roundTo(value - previous, 2) });
    previous = value;
  }
  return months.filter((m) => !(to !== null && `${m.month}-01` > to) && !(from !== null && `${m.month}-31` < from));
}

export type UnderlyingFilter = 'all' | 'profitable' | 'losing';

export const totalPnl = (r: UnderlyingPnl) => (num(r.realized) ? r.realized : 0) + (num(r.unrealized) ? r.unrealized : 0);

/** Realized P&L over cost basis, in percent; null without a cost basis. */
export function returnOnCost(realized: number | null | undefined, costBasis: number | null | undefined): number | null {
  if (!num(costBasis) || costBasis === 0) return null;
  return ((num(realized) ? realized : 0) / costBasis) * 100;
}

/** The rows of one underlying (all without one), then those that made or lost money. */
export function filterUnderlyingRows(rows: readonly UnderlyingPnl[], underlying: string | null, filter: UnderlyingFilter): UnderlyingPnl[] {
  return rows.filter((r) => {
    if (underlying && r.symbol !== underlying) return false;
    if (filter === 'profitable') return totalPnl(r) > 0;
    if (filter === 'losing') return totalPnl(r) < 0;
    return true;
  });
}

const LOWEST = -Infinity;
const orLowest = (v: number | null | undefined) => (num(v) ? v : LOWEST);

/** The sort value of a row under a column of the by-underlying table; missing values sort lowest. */
export function underlyingSortValue(key: string, row: UnderlyingPnl, rates: ReadonlyMap<string, number>): number | string {
  switch (key) {
    case 'underlying':
      return row.symbol;
    case 'ann_rate':
      return rates.get(row.symbol) ?? LOWEST;
    case 'roc':
      return returnOnCost(row.realized, row.cost_basis) ?? LOWEST;
    case 'last_trade':
      return row.last_trade ?? '';
    case 'und_price':
      return orLowest(row.underlying_price);
    case 'realized':
    case 'unrealized':
    case 'cost_basis':
    case 'fees':
    case 'avg_days':
      return orLowest(row[key]);
    default:
      return 0;
  }
}

/** The rows by the table's sort column, or by total P&L, largest first, without one. */
export function sortUnderlyingRows(
  rows: readonly UnderlyingPnl[],
  sortKey: string | null,
  dir: 'asc' | 'desc',
  rates: ReadonlyMap<string, number>,
): UnderlyingPnl[] {
  if (!sortKey) return sortRows(rows, totalPnl, 'desc');
  return sortRows(rows, (r) => underlyingSortValue(sortKey, r, rates), dir);
}

export interface UnderlyingTotals {
  realized: number;
  unrealized: number;
  costBasis: number;
  roc: number | null;
  fees: number;
}

/** The "Total" row: sums of the shown rows and the return on the summed cost. */
export function underlyingTotals(rows: readonly UnderlyingPnl[]): UnderlyingTotals {
  const sum = (f: (r: UnderlyingPnl) => number | null | undefined) => rows.reduce((s, r) => s + (num(f(r)) ? (f(r) as number) : 0), 0);
  const realized = sum((r) => r.realized);
  const costBasis = sum((r) => r.cost_basis);
  return { realized, unrealized: sum((r) => r.unrealized), costBasis, roc: returnOnCost(realized, costBasis), fees: sum((r) => r.fees) };
}


/** An annual rate: "+$1,095/yr", or "−$240/yr" for a negative one. */
export const rateText = (rate: number) => `${signedMoney(rate, { decimals: 0 })}/yr`;
