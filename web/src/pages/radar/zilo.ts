// The Zilo screens' rows as groups: covered calls per symbol and account, long calls per
// symbol, each led by its best-ranked row; their contracts, sorts and thresholds.

import { compareValues } from './candidates';
import type { DayChangeMap } from './dayChange';
import type { SortDir } from './putScreen';

export type ZiloRow = Record<string, unknown> & { symbol?: string | null };

export interface Group {
  key: string;
  symbol: string;
  rows: ZiloRow[];
  first: ZiloRow;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const num = (v: unknown) => (isNum(v) ? v : -Infinity);
const str = (v: unknown) => (typeof v === 'string' ? v : '');
const rankOf = (r: ZiloRow) => (isNum(r.rank) ? r.rank : 1);

function groupBy(rows: readonly ZiloRow[], keyOf: (r: ZiloRow) => string): Group[] {
  const map = new Map<string, ZiloRow[]>();
  for (const r of rows) {
    const k = keyOf(r);
    const list = map.get(k);
    if (list) list.push(r);
    else map.set(k, [r]);
  }
  return [...map].map(([key, list]) => {
    const sorted = list.map((r, i) => ({ r, i })).sort((a, b) => rankOf(a.r) - rankOf(b.r) || a.i - b.i).map((x) => x.r);
    return { key, symbol: str(sorted[0]!.symbol), rows: sorted, first: sorted[0]! };
  });
}

export const ccGroups = (rows: readonly ZiloRow[]) => groupBy(rows, (r) => `${str(r.symbol)}|${str(r.account_number)}`);

/** Long-call groups whose best-ranked row scores 8 or more; another row's score does not count. */
export const lcGroups = (rows: readonly ZiloRow[]) => groupBy(rows, (r) => str(r.symbol)).filter((g) => (isNum(g.first.score) ? g.first.score : 0) >= 8);

/** Contracts a group can write: each source (the shares, or one LEAPS) counted once, by its first row. */
export function groupContracts(g: Group): number {
  const seen = new Set<string>();
  let total = 0;
  for (const r of g.rows) {
    const source = r.position_type === 'long_call' ? `lc|${String(r.leaps_strike)}|${String(r.leaps_expiration)}` : 'eq';
    if (seen.has(source)) continue;
    seen.add(source);
    total += isNum(r.contracts_available) ? r.contracts_available : 0;
  }
  return total;
}

/** Stable sort by less-than and greater-than, as the covered-call table orders its groups. */
export function sortCcGroups(groups: readonly Group[], key: string, dir: SortDir, day: DayChangeMap, accountText: (n: unknown) => string): Group[] {
  const value = (g: Group): number | string => {
    const r = g.first;
    switch (key) {
      case 'symbol':
        return g.symbol;
      case 'account':
        return accountText(r.account_number);
      case 'price':
        return num(r.current_price);
      case 'day':
        return num(day[g.symbol]);
      case 'basis':
        return num(isNum(r.cost_basis) ? r.cost_basis : r.leaps_debit);
      case 'strike':
        return num(r.strike);
      case 'exp':
        return str(r.expiration);
      case 'dte':
        return num(r.dte);
      case 'delta':
        return Math.abs(isNum(r.delta) ? r.delta : 0);
      case 'iv':
        return num(r.iv);
      case 'yield':
        return num(r.annualized_yield_pct);
      case 'mid':
        return num(r.mid);
      default:
        return num(r.score);
    }
  };
  const sign = dir === 'desc' ? -1 : 1;
  return groups
    .map((g, i) => ({ g, i, v: value(g) }))
    .sort((a, b) => (a.v < b.v ? -sign : a.v > b.v ? sign : a.i - b.i))
    .map((x) => x.g);
}

const LC_FIELD: Record<string, string> = {
  score: 'score',
  price: 'current_price',
  strike: 'strike',
  exp: 'expiration',
  dte: 'dte',
  delta: 'delta',
  iv: 'iv',
  iv_rank: 'iv_rank',
  ratio: 'intrinsic_ratio',
  mid: 'mid',
  oi: 'open_interest',
};

function lcValue(r: ZiloRow, key: string, day: DayChangeMap): number | string {
  if (key === 'symbol') return str(r.symbol);
  if (key === 'exp') return str(r.expiration);
  if (key === 'day') return num(day[str(r.symbol)]);
  return num(r[LC_FIELD[key] ?? 'score']);
}

/** Long-call groups: texts by locale, numbers by difference (equal missing values stay equal). */
export function sortLcGroups(groups: readonly Group[], key: string, dir: SortDir, day: DayChangeMap): Group[] {
  const sign = dir === 'desc' ? -1 : 1;
  return [...groups].sort((a, b) => sign * compareValues(lcValue(a.first, key, day), lcValue(b.first, key, day)));
}

const LEAPS_KEYS = new Set(['score', 'strike', 'exp', 'dte', 'delta', 'iv', 'ratio', 'mid', 'oi']);

/** A group's LEAPS rows in the table's sort; other keys keep the rank order. */
export function sortLeapsCandidates(rows: readonly ZiloRow[], key: string, dir: SortDir): ZiloRow[] {
  if (rows.length < 2 || !LEAPS_KEYS.has(key)) return [...rows];
  const sign = dir === 'desc' ? -1 : 1;
  return [...rows].sort((a, b) => sign * compareValues(lcValue(a, key, {}), lcValue(b, key, {})));
}

export interface LcThresholdLabels {
  delta: string;
  ratio: string;
  iv: string;
  oi: string;
  spread: string;
}

/** "Best Pick Criteria" labels from the current long-call parameters (defaults where missing). */
export function lcCriteriaLabels(params: Record<string, unknown>, defaults: Record<string, number>): LcThresholdLabels {
  const v = (k: string) => (isNum(params[k]) ? (params[k] as number) : defaults[k]!);
  return {
    delta: `Delta range (≥${v('delta_min').toFixed(2)})`,
    ratio: `Intrinsic ratio (≥${Math.round(v('ratio_min') * 100)}%)`,
    iv: `IV (vol proxy ≥${Math.round(v('iv_min') * 100)}%)`,
    oi: `Open interest (≥${Math.round(v('oi_min'))})`,
    spread: `Bid-ask spread (≤${Math.round(v('spread_max') * 100)}%)`,
  };
}
