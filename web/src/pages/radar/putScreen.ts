// The put screen's picks and a user list's symbols as rows: best put, moneyness, the
// best-pick checks and the sorts of both tables.

import { moneyness } from '../../lib/moneyness';
import type { DayChangeMap } from './dayChange';

export interface PutEval {
  brask_score?: number | null;
  strike_suggested?: number | null;
  expiration_suggested?: string | null;
  dte_suggested?: number | null;
  premium_suggested?: number | null;
  delta_suggested?: number | null;
  iv?: number | null;
  otm_probability?: number | null;
  open_interest?: number | null;
  option_volume?: number | null;
  bid_ask_spread_pct?: number | null;
  earnings_within_7_days?: number | null;
  pass_filter?: number | null;
  filter_mode?: string | null;
  [other: string]: unknown;
}

export interface PutRec {
  symbol: string;
  price?: number | null;
  last_evaluated_at?: string | null;
  puts?: PutEval[];
}

export interface WatchlistItem {
  symbol: string;
  company_name?: string | null;
  brask_score?: number | null;
  filter_mode?: string | null;
  price?: number | null;
  iv?: number | null;
  iv_rank?: number | null;
  last_evaluated_at?: string | null;
  notes?: string | null;
  added_at?: string | null;
}

export type SortDir = 'asc' | 'desc';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const num = (v: unknown) => (isNum(v) ? v : -Infinity);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export interface PutRow {
  item: WatchlistItem;
  rec: PutRec | undefined;
  best: PutEval | undefined;
  price: number | null;
}

export function putRows(items: readonly WatchlistItem[], recs: readonly PutRec[]): PutRow[] {
  const bySymbol = new Map(recs.map((r) => [r.symbol, r]));
  return items.map((item) => {
    const rec = bySymbol.get(item.symbol);
    const best = rec?.puts?.[0];
    const price = isNum(rec?.price) ? rec.price : isNum(item.price) ? item.price : null;
    return { item, rec, best, price };
  });
}

/** Stable sort by less-than and greater-than: equal values keep their order. */
function sortBy<T>(rows: readonly T[], value: (r: T) => number | string, dir: SortDir): T[] {
  const sign = dir === 'desc' ? -1 : 1;
  return rows
    .map((r, i) => ({ r, i, v: value(r) }))
    .sort((a, b) => (a.v < b.v ? -sign : a.v > b.v ? sign : a.i - b.i))
    .map((x) => x.r);
}

export function sortPutRows(rows: readonly PutRow[], key: string, dir: SortDir, day: DayChangeMap): PutRow[] {
  const value = (r: PutRow): number | string => {
    const b = r.best;
    switch (key) {
      case 'score':
        return num(b?.brask_score ?? r.item.brask_score);
      case 'symbol':
        return r.item.symbol;
      case 'price':
        return num(r.price);
      case 'day':
        return num(day[r.item.symbol]);
      case 'strike':
        return num(b?.strike_suggested);
      case 'exp':
        return text(b?.expiration_suggested);
      case 'dte':
        return num(b?.dte_suggested);
      case 'premium':
        return num(b?.premium_suggested);
      case 'delta':
        return Math.abs(isNum(b?.delta_suggested) ? b.delta_suggested : 0);
      case 'moneyness':
        return num(moneyness(r.price, b?.strike_suggested));
      case 'iv':
        return num(b?.iv ?? r.item.iv);
      case 'iv_rank':
        return num(r.item.iv_rank);
      case 'oi':
        return num(b?.open_interest);
      case 'vol':
        return num(b?.option_volume);
      case 'mode':
        return text(r.item.filter_mode);
      default:
        return 0;
    }
  };
  return sortBy(rows, value, dir);
}

const PUT_SORT_KEYS: Record<string, (p: PutEval, price: number | null) => number | string> = {
  score: (p) => num(p.brask_score),
  strike: (p) => num(p.strike_suggested),
  exp: (p) => text(p.expiration_suggested),
  dte: (p) => num(p.dte_suggested),
  premium: (p) => num(p.premium_suggested),
  delta: (p) => Math.abs(isNum(p.delta_suggested) ? p.delta_suggested : 0),
  moneyness: (p, price) => num(moneyness(price, p.strike_suggested)),
  iv: (p) => num(p.iv),
  oi: (p) => num(p.open_interest),
  vol: (p) => num(p.option_volume),
};

/** A row's put candidates in the table's sort; keys they lack (symbol, day, …) keep the server order. */
export function sortPutCandidates(puts: readonly PutEval[], key: string, dir: SortDir, price: number | null): PutEval[] {
  const value = PUT_SORT_KEYS[key];
  if (puts.length < 2 || !value) return [...puts];
  return sortBy(puts, (p) => value(p, price), dir);
}

const ITEM_SORT_KEYS: Record<string, (i: WatchlistItem) => number | string> = {
  symbol: (i) => i.symbol,
  company: (i) => text(i.company_name),
  score: (i) => num(i.brask_score),
  mode: (i) => text(i.filter_mode),
  price: (i) => num(i.price),
  iv: (i) => num(i.iv),
  iv_rank: (i) => num(i.iv_rank),
  evaluated: (i) => text(i.last_evaluated_at),
  added: (i) => text(i.added_at),
};

export function sortWatchlistItems(items: readonly WatchlistItem[], key: string | null, dir: SortDir): WatchlistItem[] {
  const value = key ? ITEM_SORT_KEYS[key] : undefined;
  if (!value) return [...items];
  return sortBy(items, value, dir);
}

export type Flag = 1 | 0 | null;

export interface BestPickCriteria {
  edge: boolean;
  iv: Flag;
  delta: Flag;
  premium: Flag;
  oi: Flag;
  spread: Flag;
  earnings: Flag;
}

const flag = (known: boolean, ok: boolean): Flag => (known ? (ok ? 1 : 0) : null);

/** The filter values of one put-screen set that the best-pick checks read. */
export interface PutCriteriaParams {
  iv_min: number;
  iv_max: number;
  delta_min: number;
  delta_max: number;
  premium_min: number;
  oi_min: number;
  spread_max: number;
}

const CRITERIA_KEYS = ['iv_min', 'iv_max', 'delta_min', 'delta_max', 'premium_min', 'oi_min', 'spread_max'] as const;

/** The set a best put was judged by: "Edge", else (a missing mode too) "Core". */
export const putSetName = (p: PutEval): 'Core' | 'Edge' => (p.filter_mode === 'Edge' ? 'Edge' : 'Core');

/**
 * One set's values out of the sidecar's answer ({Core: {...}, Edge: {...}}, the values of the
 * run that chose the results); null when the answer lacks the set or one of its numbers.
 */
export function putCriteriaParams(served: unknown, set: 'Core' | 'Edge'): PutCriteriaParams | null {
  if (served === null || typeof served !== 'object') return null;
  const values: unknown = (served as Record<string, unknown>)[set];
  if (values === null || typeof values !== 'object') return null;
  const picked: Partial<PutCriteriaParams> = {};
  for (const key of CRITERIA_KEYS) {
    const value: unknown = (values as Record<string, unknown>)[key];
    if (!isNum(value)) return null;
    picked[key] = value;
  }
  return picked as PutCriteriaParams; // every key was set above
}

/**
 * A best put's checks against the values its run applied. Without them (the sidecar not heard
 * yet) the threshold checks are unknown; the earnings check needs none.
 */
export function putBestPickCriteria(p: PutEval, params: PutCriteriaParams | null): BestPickCriteria {
  const edge = putSetName(p) === 'Edge';
  const within = (v: unknown, test: (x: number, f: PutCriteriaParams) => boolean): Flag =>
    params && isNum(v) ? (test(v, params) ? 1 : 0) : null;
  return {
    edge,
    iv: within(p.iv, (iv, f) => iv >= f.iv_min && iv <= f.iv_max),
    delta: within(p.delta_suggested, (d, f) => d >= f.delta_min && d <= f.delta_max),
    premium: within(p.premium_suggested, (m, f) => m >= f.premium_min),
    oi: within(p.open_interest, (oi, f) => oi >= f.oi_min),
    spread: within(p.bid_ask_spread_pct, (s, f) => s <= f.spread_max),
    earnings: flag(isNum(p.earnings_within_7_days), p.earnings_within_7_days === 0),
  };
}

export interface PutCriteriaLabels {
  iv: string;
  premium: string;
  spread: string;
  oi: string;
}

const wholePct = (v: number) => Math.round(v * 100);

/** The labels of the checks with the thresholds they apply; without values, the bare names. */
export function putCriteriaLabels(params: PutCriteriaParams | null): PutCriteriaLabels {
  if (!params) return { iv: 'IV range', premium: 'Min premium', spread: 'Bid-ask spread', oi: 'Open interest' };
  return {
    iv: `IV range (${wholePct(params.iv_min)}–${wholePct(params.iv_max)}%)`,
    premium: `Min premium (≥$${params.premium_min.toFixed(2)})`,
    spread: `Bid-ask spread (≤${wholePct(params.spread_max)}%)`,
    oi: `Open interest (≥${Math.round(params.oi_min)})`,
  };
}
