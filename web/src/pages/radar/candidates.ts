// The Radar's roll and close candidates: the open short options the exit rule flags (without
// the Positions page's manual overrides), how they sort and the questions handed to Intel.

import type { CloseSuggestion, PositionRow, RollCandidate } from '../../api/positionTypes';
import { computeExitSignal, type ExitSignal, type ExitThresholds } from '../../lib/exitSignal';
import { formatNetCredit, rowUnderlying } from '../../lib/suggestions';

export type CandidateKind = 'roll' | 'close';

export interface Candidate {
  row: PositionRow;
  signal: ExitSignal;
}

const LABEL: Record<CandidateKind, ExitSignal['label']> = { roll: 'ROLL', close: 'CLOSE' };

/** The rows the rule flags for this view, with their signals. */
export function flaggedRows(rows: readonly PositionRow[], thresholds: ExitThresholds, kind: CandidateKind): Candidate[] {
  const out: Candidate[] = [];
  for (const row of rows) {
    const signal = computeExitSignal(row, thresholds, null);
    if (signal?.label === LABEL[kind]) out.push({ row, signal });
  }
  return out;
}

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Unrealised P&L over the premium taken in; undefined without an opening price or a quantity. */
export function capturedFraction(row: PositionRow): number | null {
  const { unrealized_pnl: pnl, open_price: open, quantity: qty } = row;
  if (!isNum(open) || !isNum(qty) || open === 0 || qty === 0 || !isNum(pnl)) return null;
  return pnl / (open * Math.abs(qty) * 100);
}

export type CandidateSortKey = 'symbol' | 'account' | 'type' | 'strike' | 'exp' | 'dte' | 'pnl' | 'captured' | 'signal';

function sortValue(c: Candidate, key: CandidateSortKey, accountText: (n: string | null | undefined) => string): number | string {
  const r = c.row;
  switch (key) {
    case 'symbol':
      return rowUnderlying(r);
    case 'account':
      return accountText(r.account_number) === '—' ? '' : accountText(r.account_number);
    case 'type':
      return r.option_type ?? '';
    case 'strike':
      return isNum(r.strike) ? r.strike : -Infinity;
    case 'exp':
      return r.expiration_date ?? '';
    case 'dte':
      return isNum(r.current_dte) ? r.current_dte : Infinity;
    case 'pnl':
      return isNum(r.unrealized_pnl) ? r.unrealized_pnl : -Infinity;
    case 'captured':
      return capturedFraction(r) ?? -Infinity;
    case 'signal':
      return c.signal.reason ?? '';
  }
}

/**
 * Compares two sort values: texts by locale, numbers by difference. Equal values (two missing
 * ones, both infinite, included) compare equal rather than giving NaN.
 */
export function compareValues(a: number | string, b: number | string): number {
  if (a === b) return 0;
  if (typeof a === 'string' || typeof b === 'string') return String(a).localeCompare(String(b));
  return a - b;
}

export function sortCandidates(
  rows: readonly Candidate[],
  key: CandidateSortKey,
  dir: 'asc' | 'desc',
  accountText: (n: string | null | undefined) => string,
): Candidate[] {
  const sign = dir === 'desc' ? -1 : 1;
  return [...rows].sort((x, y) => sign * compareValues(sortValue(x, key, accountText), sortValue(y, key, accountText)));
}

const optionWord = (row: PositionRow) => (row.option_type === 'P' ? 'put' : 'call');

export function radarRollQuestion(row: PositionRow, candidate: RollCandidate): string {
  const net = candidate.net_credit_total;
  const side = isNum(net) && net >= 0 ? 'credit' : 'debit';
  return (
    `Should I roll my ${rowUnderlying(row)} position to the $${candidate.strike ?? ''} ${optionWord(row)} ` +
    `expiring ${candidate.expiration ?? ''} (${candidate.dte ?? ''} DTE) for a net ${side} of ${formatNetCredit(net).text}?`
  );
}

export function radarCloseQuestion(row: PositionRow, answer: CloseSuggestion): string {
  return (
    `Should I close my ${rowUnderlying(row)} $${row.strike ?? ''} ${optionWord(row)} ` +
    `expiring ${row.expiration_date ?? ''}? ${answer.reason ?? ''}.`
  );
}
