// The Dashboard's derived figures: which positions show, the Greeks, realized and unrealized
// P&L for the sidebar's symbol, book and date range, net proceeds, costs, concentration, the
// options about to expire, earnings alerts and the cost-basis cards.

import type { PositionRow } from '../../api/positionTypes';
import type { DateRange } from '../../app/selections/dateRange';
import type { CostBasisMethod } from '../../app/settings/settings';
import { earningsSession } from '../../lib/earningsTime';
import { isOptionRow } from '../../lib/positionsView';
import type {
  CostBasisAnswer,
  CostBasisRow,
  EarningsAlertRow,
  GreekSums,
  HistoryPoint,
  NetProceedsAnswer,
  PnlAnswer,
  PnlUnderlyingRow,
  SectorEntry,
  SummaryAnswer,
} from './types';

const DAY_MS = 86400000;

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const orZero = (v: unknown): number => (isNum(v) ? v : 0);
/** Sums of money rounded to cents, so float dust never shows as a figure. */
const cents = (v: number): number => Math.round(v * 100) / 100;

/** The symbols of a sector, upper-cased, for membership tests. */
export function sectorSymbols(sector: SectorEntry | null): Set<string> | null {
  return sector ? new Set(sector.symbols.map((s) => s.toUpperCase())) : null;
}

/** The symbol a position counts under for sectors: its underlying, else its own symbol, upper-cased. */
function sectorKeyOf(row: PositionRow): string {
  return (row.underlying_symbol || row.symbol || '').toUpperCase();
}

/** The open positions on the sidebar's underlying (all of them without one). */
export function underlyingSet(rows: readonly PositionRow[], underlying: string | null): PositionRow[] {
  return underlying ? rows.filter((r) => r.underlying_symbol === underlying) : [...rows];
}

/** The positions that show: the underlying set, narrowed to the chosen sector's symbols. */
export function shownSet(rows: readonly PositionRow[], underlying: string | null, sector: SectorEntry | null): PositionRow[] {
  const inSector = sectorSymbols(sector);
  return underlyingSet(rows, underlying).filter((r) => !inSector || inSector.has(sectorKeyOf(r)));
}

/** "<n> options · <m> equity" of a set of positions. */
export function positionCounts(rows: readonly PositionRow[]): string {
  const options = rows.filter(isOptionRow).length;
  return `${options} options · ${rows.length - options} equity`;
}

const GREEK_KEYS = ['delta', 'gamma', 'theta', 'vega'] as const;

/**
 * The Greeks shown: with a symbol or a book chosen, the sums over the rows of the underlying
 * set, each weighted as the summary weighs it (−1 for short, contracts × 100), so both read in
 * the same units; shares add a delta of 1 a share and no other Greek. A sum of 0 shows as none.
 * Otherwise the summary's Greeks.
 */
export function dashboardGreeks(underlyingRows: readonly PositionRow[], summary: GreekSums | null | undefined, narrowed: boolean): GreekSums {
  if (!narrowed) return summary ?? {};
  const sums: GreekSums = {};
  for (const k of GREEK_KEYS) {
    const sum = underlyingRows.reduce((s, r) => {
      const sign = r.direction === 'Short' ? -1 : 1;
      if (!isOptionRow(r)) return k === 'delta' ? s + sign * Math.abs(orZero(r.quantity)) : s;
      return s + sign * Math.abs(orZero(r.quantity)) * 100 * orZero(r[k]);
    }, 0);
    sums[k] = sum === 0 ? null : Math.round(sum * 1e6) / 1e6;
  }
  return sums;
}

/** Any range but "today" narrows the P&L figures to the range. */
export function isWindowed(range: DateRange): boolean {
  return range.preset !== 'today';
}

/** The P&L row of the sidebar's underlying; null without one. */
export function underlyingRow(pnl: PnlAnswer | null | undefined, underlying: string | null): PnlUnderlyingRow | null {
  if (!underlying) return null;
  return pnl?.by_underlying?.find((r) => r.symbol === underlying) ?? null;
}

/**
 * Realized P&L inside the range from the cumulative curve: the value at the range's end (its
 * last point; 0 when none is that early) less the value just before its start (0 without a
 * start or an earlier point). None for "today" or an empty curve.
 */
export function windowRealized(history: readonly HistoryPoint[] | null | undefined, range: DateRange): number | null {
  if (!isWindowed(range) || !history || history.length === 0) return null;
  let end = 0;
  let start = 0;
  for (const p of history) {
    if (!range.to || p.date <= range.to) end = p.cumulative;
    if (range.from && p.date < range.from) start = p.cumulative;
  }
  return cents(end - start);
}

export interface PnlInputs {
  summary: SummaryAnswer | null;
  pnl: PnlAnswer | null;
  history: HistoryPoint[] | null;
  netProceeds: NetProceedsAnswer | null;
  range: DateRange;
  underlying: string | null;
  bookId: number | null;
}

export interface PnlFigures {
  realized: number | null;
  unrealized: number | null;
  total: number | null;
  netProceeds: number | null;
  /** The figures come from the symbol's own P&L row. */
  perSymbol: boolean;
}

/** Realized, unrealized and total P&L and net proceeds for the sidebar's choices. */
export function pnlFigures(i: PnlInputs): PnlFigures {
  const windowed = isWindowed(i.range);
  const found = underlyingRow(i.pnl, i.underlying);
  const row = found !== null && !windowed ? found : null;
  const window = windowRealized(i.history, i.range);

  let realized: number | null;
  if (row) realized = isNum(row.realized) ? row.realized : null;
  else if (windowed && !i.range.from && i.bookId === null) {
    // An as-of cut-off: the P&L answer up to the range's end; none until it has come.
    realized = isNum(i.pnl?.net_realized) ? i.pnl.net_realized : null;
  } else if (window !== null) realized = window;
  else realized = isNum(i.summary?.net_realized) ? i.summary.net_realized : null;

  const unrealizedSource = row ? row.unrealized : i.summary?.unrealized;
  const unrealized = isNum(unrealizedSource) ? unrealizedSource : null;

  let total: number | null = null;
  if (realized !== null) {
    if (i.range.isWindow) total = realized;
    else if (unrealized !== null) total = cents(realized + unrealized);
  }

  const proceedsSource = row && isNum(row.net_proceeds) ? row.net_proceeds : i.netProceeds?.total;
  return { realized, unrealized, total, netProceeds: isNum(proceedsSource) ? proceedsSource : null, perSymbol: row !== null };
}

/** Commissions and fees of the P&L rows: of the symbol when chosen, else of the sector's symbols when chosen. */
export function costsOf(pnl: PnlAnswer | null | undefined, underlying: string | null, sector: SectorEntry | null): number {
  const inSector = sectorSymbols(sector);
  const rows = (pnl?.by_underlying ?? []).filter((r) =>
    underlying ? r.symbol === underlying : !inSector || inSector.has(r.symbol.toUpperCase()),
  );
  return cents(rows.reduce((s, r) => s + orZero(r.fees), 0));
}

export interface ConcentrationSlice {
  name: string;
  value: number;
  /** Share of the total in %, 1 decimal. */
  pct: number;
}

export const OTHER_SLICE = 'Other';
const CONCENTRATION_SLICES = 9;

/** The money in a position: premium for options, market value (else cost) for shares. */
function positionValue(row: PositionRow): number {
  const qty = Math.abs(orZero(row.quantity));
  if (isOptionRow(row)) return Math.abs(orZero(row.open_price)) * qty * 100;
  const price = isNum(row.current_price) ? row.current_price : orZero(row.open_price);
  return Math.abs(price) * qty;
}

/**
 * Capital per underlying over all open positions (narrowed to the chosen sector, not to the
 * symbol), largest first: the first 9 and the rest as "Other" when it is above 0.
 */
export function concentration(rows: readonly PositionRow[], sector: SectorEntry | null): ConcentrationSlice[] {
  const inSector = sectorSymbols(sector);
  const byUnderlying = new Map<string, number>();
  for (const r of rows) {
    if (inSector && !inSector.has(sectorKeyOf(r))) continue;
    const name = r.underlying_symbol || r.symbol || '';
    byUnderlying.set(name, (byUnderlying.get(name) ?? 0) + positionValue(r));
  }
  const sorted = [...byUnderlying].map(([name, value]) => ({ name, value })).sort((a, b) => b.value - a.value);
  const kept = sorted.slice(0, CONCENTRATION_SLICES);
  const rest = sorted.slice(CONCENTRATION_SLICES).reduce((s, e) => s + e.value, 0);
  if (rest > 0) kept.push({ name: OTHER_SLICE, value: rest });
  const total = kept.reduce((s, e) => s + e.value, 0);
  return kept.map((e) => ({ ...e, pct: total > 0 ? Math.round((e.value / total) * 1000) / 10 : 0 }));
}

/** Options of the shown set that expire within `maxDte` days, soonest first. */
export function expiringSoon(shown: readonly PositionRow[], maxDte: number): PositionRow[] {
  return shown
    .filter((r) => isOptionRow(r) && isNum(r.current_dte) && r.current_dte <= maxDte)
    .map((r, i) => ({ r, i }))
    .sort((a, b) => (a.r.current_dte as number) - (b.r.current_dte as number) || a.i - b.i)
    .map((e) => e.r);
}

/** A put whose underlying trades below the strike, or a call above it. */
export function isInTheMoney(row: PositionRow): boolean {
  if (!isNum(row.underlying_price) || !isNum(row.strike)) return false;
  if (row.option_type === 'P') return row.underlying_price < row.strike;
  if (row.option_type === 'C') return row.underlying_price > row.strike;
  return false;
}

/** Unrealized P&L over the premium taken in, in %; null without a premium or P&L. */
export function returnOnPremium(row: PositionRow): number | null {
  const premium = orZero(row.open_price) * Math.abs(orZero(row.quantity)) * 100;
  if (premium === 0 || !isNum(row.unrealized_pnl)) return null;
  return (row.unrealized_pnl / premium) * 100;
}

/** The badge colour of days to expiry: 2 or less negative, 5 or less selection, else warning. */
export function expiryBadgeColor(days: number): string {
  if (days <= 2) return 'var(--color-negative)';
  if (days <= 5) return 'var(--color-selection)';
  return 'var(--color-warning)';
}

export interface EarningsAlert {
  symbol: string;
  days: number;
  /** Shown only when the sync knows it ("BMO" or "AMC"). */
  timeOfDay: string | null;
}

/**
 * The summary's earnings alerts due within `maxDays` (days counted up from now to the date's
 * midnight UTC), restricted to `symbols` when given.
 */
export function earningsAlerts(
  alerts: readonly EarningsAlertRow[] | null | undefined,
  symbols: ReadonlySet<string> | null,
  now: number,
  maxDays: number,
): EarningsAlert[] {
  const out: EarningsAlert[] = [];
  for (const a of alerts ?? []) {
    if (symbols && !symbols.has(a.symbol)) continue;
    const at = Date.parse(`${a.earnings_date.slice(0, 10)}T00:00:00Z`);
    if (!Number.isFinite(at)) continue;
    const days = Math.ceil((at - now) / DAY_MS);
    if (days <= maxDays) out.push({ symbol: a.symbol, days, timeOfDay: earningsSession(a.time_of_day) });
  }
  return out;
}

/** The symbols of the P&L rows: what a book's panels are restricted to; null without a book. */
export function bookSymbols(pnl: PnlAnswer | null | undefined, bookId: number | null): Set<string> | null {
  if (bookId === null) return null;
  return new Set((pnl?.by_underlying ?? []).map((r) => r.symbol));
}

export interface CostBasisCard {
  symbol: string;
  shares: number | null;
  value: number | null;
  caption: string;
}

/** A held stock's basis per share by the chosen method, falling back to net invested. */
export function costBasisCard(row: CostBasisRow, method: CostBasisMethod): CostBasisCard {
  const base = { symbol: row.symbol, shares: isNum(row.shares) ? row.shares : null };
  if (method === 'wheel' && isNum(row.wheel_basis)) return { ...base, value: row.wheel_basis, caption: 'all-in (wheel)' };
  if (method === 'share_cost' && isNum(row.share_cost_basis)) return { ...base, value: row.share_cost_basis, caption: 'share cost / share' };
  return { ...base, value: isNum(row.cost_basis_per_share) ? row.cost_basis_per_share : null, caption: 'net invested / share' };
}

export function costBasisCards(answer: CostBasisAnswer | null | undefined, symbols: ReadonlySet<string> | null, method: CostBasisMethod): CostBasisCard[] {
  return (answer?.positions ?? []).filter((r) => !symbols || symbols.has(r.symbol)).map((r) => costBasisCard(r, method));
}

/** "—", "Free" (exactly 0) or "$12.34". */
export function costBasisText(value: number | null): string {
  if (value === null) return '—';
  if (value === 0) return 'Free';
  return `$${value.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}`;
}

/** The sector drawn opaque: the chosen one, else the one that holds the sidebar's symbol. */
export function highlightedSector(sectors: readonly SectorEntry[], chosen: string | null, underlying: string | null): SectorEntry | null {
  if (chosen) return sectors.find((s) => s.sector === chosen) ?? null;
  if (!underlying) return null;
  const u = underlying.toUpperCase();
  return sectors.find((s) => s.symbols.some((x) => x.toUpperCase() === u)) ?? null;
}

/** A symbol click: the symbol, or none when it already is the symbol. */
export function toggledSymbol(current: string | null, clicked: string): string | null {
  return current === clicked ? null : clicked;
}
