// Texts and figures of the position popovers, and the questions they hand to Intel.

import type { CloseSuggestion, PositionRow, RollCandidate } from '../api/positionTypes';
import { signedColor, signedMoney } from './numberFormat';

const EM_DASH = '\u2014';

const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function usd(value: number, decimals: number): string {
  return value.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}

/** "+$12.50", "−$3.00" or "$0.00" (en-US, 2 decimals); "—" for no value. */
export const signedDollars = (value: number | null | undefined): string => signedMoney(value);

/** "$12.50" (en-US, 2 decimals unless given); "—" for no value. */
export function dollars(value: number | null | undefined, decimals = 2): string {
  return isNum(value) ? `$${usd(value, decimals)}` : EM_DASH;
}

export interface ColoredText {
  text: string;
  color: string;
}

/** A roll's net credit: positive colour at 0 and above, negative below, dim when unknown. */
export function formatNetCredit(value: number | null | undefined): ColoredText {
  if (!isNum(value)) return { text: EM_DASH, color: 'var(--text-dim)' };
  return { text: signedDollars(value), color: signedColor(value) };
}

/** "call" or "put" for a roll candidate; the answer's option type decides where the label is silent. */
function rollKind(candidate: RollCandidate, answerOptionType: string | null | undefined): 'call' | 'put' {
  if ((candidate.label ?? '').toLowerCase().includes('call')) return 'call';
  return /^c/i.test(answerOptionType ?? '') ? 'call' : 'put';
}

export function rollQuestion(underlying: string, candidate: RollCandidate, answerOptionType?: string | null): string {
  const delta = isNum(candidate.delta) ? ` (delta ${candidate.delta.toFixed(2)})` : '';
  const net = candidate.net_credit_total;
  const side = isNum(net) && net >= 0 ? 'credit' : 'debit';
  return (
    `Should I roll my ${underlying} position to the $${candidate.strike ?? ''} ${rollKind(candidate, answerOptionType)} ` +
    `expiring ${candidate.expiration ?? ''} (${candidate.dte ?? ''} DTE)${delta} for a net ${side} of ${formatNetCredit(net).text}?`
  );
}

function optionWord(type: string | null | undefined): string {
  const t = (type ?? '').toUpperCase();
  return t === 'P' || t === 'PUT' ? 'put' : t === 'C' || t === 'CALL' ? 'call' : 'option';
}

export function closeQuestion(underlying: string, s: CloseSuggestion): string {
  const limit = isNum(s.recommended_limit) ? ` at a limit of $${s.recommended_limit.toFixed(2)}` : '';
  return (
    `Should I close my ${underlying} $${s.strike ?? ''} ${optionWord(s.option_type)} ` +
    `expiring ${s.expiration ?? ''}${limit}? ${s.reason ?? ''}.`
  );
}

/** The symbol a row is about: its underlying, else its own symbol. */
export function rowUnderlying(row: PositionRow): string {
  return row.underlying_symbol || row.symbol || '';
}

export function assignmentQuestion(row: PositionRow): string {
  const strike = isNum(row.strike) ? `$${row.strike}` : '';
  return `I'm about to be assigned on my ${rowUnderlying(row) || 'position'} ${strike}P. Help me plan the covered call.`;
}

export interface AssignmentFigures {
  shares: number;
  /** Per share; null without a cost basis or a strike. */
  effectiveCost: number | null;
  buyingPower: number | null;
}

/**
 * What an assignment delivers. Without the cycle's cost basis, the premium collected lowers the
 * strike per share delivered (the sidecar's assignment tool reckons the same way).
 */
export function assignmentFigures(row: PositionRow): AssignmentFigures {
  const shares = Math.abs(isNum(row.quantity) ? row.quantity : 0) * 100;
  let effectiveCost: number | null = null;
  if (isNum(row.effective_cost_basis)) effectiveCost = row.effective_cost_basis;
  else if (isNum(row.strike)) {
    const premium = isNum(row.wheel_premium_collected) ? row.wheel_premium_collected : 0;
    effectiveCost = shares > 0 ? Math.max(0, row.strike - premium / shares) : row.strike;
  }
  return { shares, effectiveCost, buyingPower: effectiveCost === null ? null : effectiveCost * shares };
}

/** Shares with grouped thousands; "—" for none. */
export function formatShares(shares: number): string {
  return shares === 0 ? EM_DASH : shares.toLocaleString('en-US');
}
