// The Intel page's rules as plain functions: number texts, the stored last analysis, the
// cards' conditions, the puts table's sort and the covered-call groups.

import type { CostBasisMethod } from '../../app/settings/settings';
import { moneyness } from '../../lib/moneyness';
import type { BraskPut, CoveredCallRow, Financials, IntelPosition, IntelResult, WheelCycleBasis } from './types';

export const LAST_RESULT_KEY = 'intel_last_result';

type Num = number | null | undefined;

export const known = (v: Num): v is number => typeof v === 'number' && Number.isFinite(v);

export const list = <T,>(v: T[] | null | undefined): T[] => (Array.isArray(v) ? v : []);

/** "+1.5%", "-2.0%", "0.0%"; "—" for no value. */
export function formatSignedPct(value: Num): string {
  if (!known(value)) return '—';
  return `${value > 0 ? '+' : ''}${value.toFixed(1)}%`;
}

const usd = (v: number) => v.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** "$1,234.50", "$12.00 (loss)" for a negative value; "—" for no value. */
export function formatMoneyLoss(value: Num): string {
  if (!known(value)) return '—';
  return `$${usd(Math.abs(value))}${value < 0 ? ' (loss)' : ''}`;
}

/** "$" with two decimals; "—" for no value. */
export function dollars(value: Num): string {
  return known(value) ? `$${value.toFixed(2)}` : '—';
}

/** A count with thousands separators; "—" for none. */
export function count(value: Num): string {
  return known(value) ? Math.round(value).toLocaleString('en-US') : '—';
}

export const signColor = (value: number) => (value >= 0 ? 'var(--color-positive-soft)' : 'var(--color-negative-soft)');

// ---- the stored last analysis ---------------------------------------------------------------

export interface LastResult {
  data: IntelResult;
  symbol: string;
  query: string;
}

/** The stored analysis; text that does not parse, or of another shape, counts as none. */
export function readLastResult(stored: string | null): LastResult | null {
  if (stored === null) return null;
  try {
    const parsed = JSON.parse(stored) as Partial<LastResult> | null;
    if (!parsed || typeof parsed !== 'object' || !parsed.data || typeof parsed.data !== 'object') return null;
    const symbol = typeof parsed.symbol === 'string' ? parsed.symbol : '';
    const query = typeof parsed.query === 'string' ? parsed.query : symbol;
    return { data: parsed.data, symbol, query };
  } catch {
    return null;
  }
}

/**
 * Keeps the analysis for the next start. A result too large for the storage quota is not kept
 * (and a stale one is not left behind); the page goes on either way.
 */
export function writeLastResult(storage: Storage, value: LastResult): boolean {
  try {
    storage.setItem(LAST_RESULT_KEY, JSON.stringify(value));
    return true;
  } catch {
    try {
      storage.removeItem(LAST_RESULT_KEY);
    } catch {
      // Nothing more to do.
    }
    return false;
  }
}

// ---- cards ----------------------------------------------------------------------------------

export function hasFinancials(f: Financials | null | undefined): boolean {
  return !!f && Object.values(f).some((v) => v !== null && v !== undefined);
}

export function showsTechnicals(r: IntelResult): boolean {
  const t = r.technicals;
  return !!t && !!t.trend && !t.error;
}

/** Nothing of the desk on this symbol: no positions, screen entries or earnings, technicals fine. */
export function noDeskData(r: IntelResult): boolean {
  return list(r.positions).length === 0 && !r.technicals?.error && !r.brask && list(r.zilo_radar).length === 0 && !r.earnings;
}

export function sectorOf(r: IntelResult): string | null {
  return r.sector && r.sector !== 'Unknown' ? r.sector : null;
}

export function isOption(p: IntelPosition): boolean {
  return p.instrument_type === 'Equity Option';
}

export function positionTypeLabel(p: IntelPosition): string {
  if (!isOption(p)) return 'Equity';
  return `${p.direction ?? ''} ${p.option_type === 'C' || p.option_type === 'Call' ? 'Call' : 'Put'}`.trim();
}

export function isCall(p: IntelPosition): boolean {
  return p.option_type === 'C' || p.option_type === 'Call';
}

/** "+$12.50", or "$12.50" for a loss (coloured by sign). */
export function pnlText(value: Num): string {
  if (!known(value)) return '—';
  return value >= 0 ? `+$${value.toFixed(2)}` : `$${Math.abs(value).toFixed(2)}`;
}

/**
 * The highest support level below the price; none when every level lies at or above it (after
 * a fall the swing lows may all be overhead) or the price is not known.
 */
export function nearestSupport(supports: readonly Num[] | null | undefined, price: Num): number | null {
  return supportsBelow(supports, price)[0] ?? null;
}

/** The support levels below the price, highest first; none when the price is not known. */
export function supportsBelow(supports: readonly Num[] | null | undefined, price: Num): number[] {
  if (!known(price)) return [];
  return (supports ?? []).filter((l): l is number => known(l) && l < price).sort((a, b) => b - a);
}

// ---- cost basis ---------------------------------------------------------------------------

export type BasisView =
  | { kind: 'wheel'; assignment: number | null; premiumPerShare: number | null; basis: number; belowPct: number | null }
  | { kind: 'share_cost'; basis: number }
  | { kind: 'net_invested'; basis: number | null };

/** The body of one account's basis panel under the chosen method. */
export function basisView(c: WheelCycleBasis, method: CostBasisMethod): BasisView {
  if (method === 'wheel' && known(c.wheel_basis)) {
    const assignment = known(c.assignment_strike) ? c.assignment_strike : null;
    const shares = Math.max(known(c.shares_held) ? c.shares_held : 0, 1);
    const premiumPerShare = known(c.net_premium_collected) ? c.net_premium_collected / shares : null;
    const belowPct = assignment !== null && assignment !== 0 ? ((assignment - c.wheel_basis) / assignment) * 100 : null;
    return { kind: 'wheel', assignment, premiumPerShare, basis: c.wheel_basis, belowPct };
  }
  if (method === 'share_cost' && known(c.share_cost_basis)) return { kind: 'share_cost', basis: c.share_cost_basis };
  return { kind: 'net_invested', basis: known(c.all_in_basis) ? c.all_in_basis : null };
}

/** A per-share basis: "Free" at 0, else "$" with two decimals. */
export function basisText(value: number): string {
  return value === 0 ? 'Free' : `$${value.toFixed(2)}`;
}

export function accountName(a: { account_label?: string | null; account_number?: string | null }, fallback = ''): string {
  return a.account_label || a.account_number || fallback;
}

// ---- the puts table ---------------------------------------------------------------------------

export const PUT_COLUMNS = ['Strike', 'Exp', 'DTE', 'δ', 'Mid', 'Moneyness', 'OTM%', 'OI', 'Vol', 'Score'] as const;
export type PutColumn = (typeof PUT_COLUMNS)[number];

export interface PutSort {
  column: PutColumn;
  dir: 'desc' | 'asc';
}

/** A header click: descending, ascending, then unsorted; another column starts descending. */
export function nextPutSort(current: PutSort | null, column: PutColumn): PutSort | null {
  if (!current || current.column !== column) return { column, dir: 'desc' };
  return current.dir === 'desc' ? { column, dir: 'asc' } : null;
}

function putValue(p: BraskPut, column: PutColumn, price: Num): number | string | null {
  const n = (v: Num) => (known(v) ? v : null);
  switch (column) {
    case 'Strike':
      return n(p.strike_suggested);
    case 'Exp':
      return p.expiration_suggested || null;
    case 'DTE':
      return n(p.dte_suggested);
    case 'δ':
      return n(p.delta_suggested);
    case 'Mid':
      return n(p.premium_suggested);
    case 'Moneyness':
      return moneyness(price, p.strike_suggested);
    case 'OTM%':
      return n(p.otm_probability);
    case 'OI':
      return n(p.open_interest);
    case 'Vol':
      return n(p.option_volume);
    case 'Score':
      return n(p.brask_score);
  }
}

/** The rows in the sort's order; missing values last in either direction. */
export function sortPuts(puts: readonly BraskPut[], sort: PutSort | null, price: Num): BraskPut[] {
  if (!sort) return [...puts];
  const sign = sort.dir === 'asc' ? 1 : -1;
  return [...puts].sort((a, b) => {
    const x = putValue(a, sort.column, price);
    const y = putValue(b, sort.column, price);
    if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
    const c = typeof x === 'string' || typeof y === 'string' ? String(x).localeCompare(String(y)) : x - y;
    return sign * c;
  });
}

// ---- covered-call groups ------------------------------------------------------------------------

export interface CallGroup {
  key: string;
  name: string;
  rows: CoveredCallRow[];
}

/** Rows by account (a missing account is one group), groups by their first row's score, highest first. */
export function coveredCallGroups(rows: readonly CoveredCallRow[]): CallGroup[] {
  const groups = new Map<string, CallGroup>();
  for (const row of rows) {
    const key = row.account_number ?? '';
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { key, name: accountName(row, 'Unknown Portfolio'), rows: [] }));
    g.rows.push(row);
  }
  const score = (g: CallGroup) => (known(g.rows[0]?.score) ? g.rows[0]!.score! : 0);
  return [...groups.values()].sort((a, b) => score(b) - score(a));
}
