// The rules of the positions table: which rows show, their order, their groups, the share
// rows' covering option and the references a bulk change sends.

import type { PositionRow } from '../api/positionTypes';
import { dateGroupOf, type DateGroupMode } from './dateGroups';
import { signedMoney } from './numberFormat';
import { groupRows, orderGroups, sortRows, type RowGroup } from './tableGroups';

export type PositionStatusFilter = 'open' | 'closed' | 'all';
export type PositionTypeFilter = 'all' | 'options' | 'equity';
export const POSITION_GROUPINGS = [
  'underlying',
  'position_type',
  'strategy',
  'date_day',
  'date_week',
  'date_month',
  'date_year',
  'none',
] as const;
export type PositionGrouping = (typeof POSITION_GROUPINGS)[number];

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
export const numOr = (v: unknown, fallback: number): number => (num(v) ? v : fallback);

export function isOptionRow(row: PositionRow): boolean {
  return (row.instrument_type ?? '').includes('Option');
}

export function multiplierOf(row: PositionRow): number {
  return isOptionRow(row) ? 100 : 1;
}

export function isClosedRow(row: PositionRow): boolean {
  return row.status !== undefined && row.status !== null && row.status !== 'open';
}

/** Realized P&L of a closed row, unrealized of an open one (missing as 0). */
export function positionPnl(row: PositionRow): number {
  return numOr(isClosedRow(row) ? row.realized_pnl : row.unrealized_pnl, 0);
}

/** The rows shown: the sidebar's underlying (when chosen), then the type filter. */
export function filterPositions(rows: readonly PositionRow[], underlying: string | null, type: PositionTypeFilter): PositionRow[] {
  return rows.filter(
    (r) =>
      (!underlying || r.underlying_symbol === underlying) &&
      (type === 'all' || (type === 'options') === isOptionRow(r)),
  );
}

/** The rows by the table's sort column; ties and no sort column keep the sidecar's order. */
export const sortPositions = sortRows;

export interface PositionGroupStats {
  /** null when an open row's unrealized P&L is unknown (no mark). */
  unrealized: number | null;
  realized: number;
  count: number;
  profitable: number;
}

export function groupStats(rows: readonly PositionRow[]): PositionGroupStats {
  let unrealized: number | null = 0;
  let realized = 0;
  let profitable = 0;
  for (const r of rows) {
    if (!isClosedRow(r)) unrealized = unrealized !== null && num(r.unrealized_pnl) ? unrealized + r.unrealized_pnl : null;
    realized += numOr(r.realized_pnl, 0);
    if (positionPnl(r) > 0) profitable += 1;
  }
  return { unrealized, realized, count: rows.length, profitable };
}

const DATE_MODES: Partial<Record<PositionGrouping, DateGroupMode>> = {
  date_day: 'day',
  date_week: 'week',
  date_month: 'month',
  date_year: 'year',
};

interface Book {
  id: number;
  name: string;
  color?: string | null;
}

/** The sorted rows in the groups of a grouping; null for "none". */
export function groupPositions(
  sorted: readonly PositionRow[],
  grouping: PositionGrouping,
  books: readonly Book[],
): RowGroup<PositionRow>[] | null {
  if (grouping === 'none') return null;
  const mode = DATE_MODES[grouping];
  if (mode) return groupRows(sorted, (r) => dateGroupOf(r.opened_at || r.closed_at, mode), true);
  if (grouping === 'underlying') {
    const label = (r: PositionRow) => r.underlying_symbol || 'Other';
    return groupRows(sorted, (r) => ({ key: label(r), label: label(r) }), false);
  }
  if (grouping === 'position_type') {
    const label = (r: PositionRow) => r.position_type || 'Other';
    return groupRows(sorted, (r) => ({ key: label(r), label: label(r) }), false);
  }
  const label = (r: PositionRow) => r.strategy || 'Unassigned';
  const groups = groupRows(sorted, (r) => ({ key: label(r), label: label(r), color: r.strategy_color }), false);
  // Every book appears, an empty one as a group of none.
  const named = new Set(groups.map((g) => g.label));
  for (const b of books) {
    if (!named.has(b.name)) {
      groups.push({ key: b.name, label: b.name, rows: [], color: b.color ?? null });
      named.add(b.name);
    }
  }
  return orderGroups(groups, false);
}

/** The first open short option on a long share row's underlying in its account; null when none. */
export function findCoveringOption(row: PositionRow, all: readonly PositionRow[]): PositionRow | null {
  if (isOptionRow(row) || row.direction !== 'Long') return null;
  const account = row.account_number ?? '';
  return (
    all.find(
      (o) =>
        isOptionRow(o) &&
        o.direction === 'Short' &&
        !isClosedRow(o) &&
        o.underlying_symbol === row.underlying_symbol &&
        (o.account_number ?? '') === account,
    ) ?? null
  );
}

export type PositionRef = { id: number } | { account: string; symbol: string };

/** The references of a bulk change: the id where there is one, else account and symbol. */
export function bulkRefs(rows: readonly PositionRow[]): PositionRef[] {
  const refs: PositionRef[] = [];
  for (const r of rows) {
    if (num(r.id)) refs.push({ id: r.id });
    else if (r.account_number && r.symbol) refs.push({ account: r.account_number, symbol: r.symbol });
  }
  return refs;
}

/** The sum of unrealized P&L of the open rows; null when one of them has none (no mark). */
export function openUnrealized(rows: readonly PositionRow[]): number | null {
  return groupStats(rows).unrealized;
}

/** An amount in en-US grouping with at least 2 decimals (up to 4, so float dust does not show). */
export function usdAtLeast2(value: number): string {
  return Math.abs(value).toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 4 });
}

/** "+$1,234.50" or "−$3.00": sign, "$" and the amount with at least 2 decimals (en-US). */
export const signedAmount = (value: number): string => signedMoney(value, { maxDecimals: 4 });

/** The text of an empty table. */
export function emptyPositionsText(status: PositionStatusFilter, type: PositionTypeFilter, underlying: string | null): string | null {
  if (type !== 'all' || status !== 'open' || underlying) return 'No positions match the current filters';
  return null;
}
