// The rules of the trades table: credits and debits, the running total, the action filter,
// the groups and what a bulk filing sends.

import { dateGroupOf, dateModeOf } from './dateGroups';
import { groupRows, sortRows, type RowGroup } from './tableGroups';

export interface TradeRow {
  id: number;
  executed_at?: string | null;
  symbol?: string | null;
  underlying_symbol?: string | null;
  instrument_type?: string | null;
  option_type?: string | null;
  strike?: number | null;
  expiration_date?: string | null;
  action?: string | null;
  quantity?: number | null;
  fill_price?: number | null;
  gross_proceeds?: number | null;
  fees?: number | null;
  net_proceeds?: number | null;
  book_ids?: number[] | null;
  primary_book_id?: number | null;
}

export interface TradesAnswer {
  total: number;
  trades: TradeRow[];
}

export const TRADE_ACTION_FILTERS = ['STO', 'BTC', 'STC', 'BTO'] as const;
export type TradeActionFilter = 'All' | (typeof TRADE_ACTION_FILTERS)[number];

/** The Trades page's stored grouping and open groups; the Calendar writes them before opening it. */
export const TRADES_GROUP_KEY = 'trades_groupBy';
export const TRADES_EXPANDED_KEY = 'trades_expandedGroups';

export const TRADE_GROUPINGS = ['underlying', 'date_day', 'date_week', 'date_month', 'date_year', 'none'] as const;
export type TradeGrouping = (typeof TRADE_GROUPINGS)[number];

const CREDIT_ACTIONS = new Set(['STO', 'STC', 'Sell']);
const OPENING_ACTIONS = new Set(['STO', 'BTO', 'Buy']);

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Money in: STO, STC and Sell. */
export function isCredit(action: string | null | undefined): boolean {
  return CREDIT_ACTIONS.has(action ?? '');
}

export function isOpening(action: string | null | undefined): boolean {
  return OPENING_ACTIONS.has(action ?? '');
}

/** An amount (the sidecar sends it unsigned) with the action's sign; missing as 0. */
export function signedAmountOf(trade: TradeRow, amount: number | null | undefined): number {
  const v = num(amount) ? amount : 0;
  return isCredit(trade.action) ? v : -v;
}

/** Text colour of a trade action: sells green, buys red. */
export function actionColor(action: string | null | undefined): string {
  switch (action) {
    case 'STO':
    case 'STC':
    case 'Sell':
      return 'var(--color-positive)';
    case 'BTC':
    case 'BTO':
    case 'Buy':
      return 'var(--color-negative)';
    default:
      return 'var(--text-body)';
  }
}

export const signedNet = (t: TradeRow) => signedAmountOf(t, t.net_proceeds);

/**
 * The running total of signed net proceeds over every loaded fill, oldest first (the action
 * filter does not apply), by trade id. Fills of the same time count in the answer's order
 * read from oldest to newest.
 */
export function cumulativeById(trades: readonly TradeRow[]): Map<number, number> {
  const oldestFirst = sortRows([...trades].reverse(), (t) => t.executed_at ?? '', 'asc');
  const out = new Map<number, number>();
  let sum = 0;
  for (const t of oldestFirst) {
    sum += signedNet(t);
    out.set(t.id, sum);
  }
  return out;
}

export function filterTrades(trades: readonly TradeRow[], action: TradeActionFilter): TradeRow[] {
  return action === 'All' ? [...trades] : trades.filter((t) => t.action === action);
}

/** The sorted fills in the groups of a grouping; null for "none". */
export function groupTrades(sorted: readonly TradeRow[], grouping: TradeGrouping): RowGroup<TradeRow>[] | null {
  if (grouping === 'none') return null;
  const mode = dateModeOf(grouping);
  if (mode) return groupRows(sorted, (t) => dateGroupOf(t.executed_at, mode), true);
  const label = (t: TradeRow) => t.underlying_symbol || 'Other';
  return groupRows(sorted, (t) => ({ key: label(t), label: label(t) }), false);
}

export function groupNet(trades: readonly TradeRow[]): number {
  return trades.reduce((s, t) => s + signedNet(t), 0);
}

/** The book a trade shows: its primary when it is one of its books, else the first. */
export function shownBookId(trade: TradeRow): number | null {
  const ids = trade.book_ids ?? [];
  if (num(trade.primary_book_id) && ids.includes(trade.primary_book_id)) return trade.primary_book_id;
  return ids[0] ?? null;
}

/** The query parts of the sidebar's underlying and date range, as the request and cache key use them. */
export function tradesQueryText(underlying: string | null, from: string | null, to: string | null): string {
  const parts: string[] = [];
  if (underlying) parts.push(`underlying=${encodeURIComponent(underlying)}`);
  if (from) parts.push(`from_date=${encodeURIComponent(from)}`);
  if (to) parts.push(`to_date=${encodeURIComponent(to)}`);
  return parts.join('&');
}

/** The text of an empty table: null for the "No trades yet" wording. */
export function emptyTradesText(underlying: string | null, from: string | null, to: string | null, preset: string): string | null {
  return underlying || from || to || preset !== 'today' ? 'No trades match the current filters' : null;
}

/** The range chip: the label and, with a bound, ": start → end" ("…" for a missing bound). */
export function rangeChipText(label: string, from: string | null, to: string | null): string {
  return from || to ? `${label}: ${from ?? '…'} → ${to ?? '…'}` : label;
}
