// The page's exit rule for open short options: what the trader should do next with a row of
// the positions answer, under the thresholds of the user's settings.

import type { PositionRow } from '../api/positionTypes';
import { readCssVar } from './cssVar';

/** The labels in the order the override menu lists them. */
export const SIGNAL_LABELS = ['HOLD', 'ROLL', 'CLOSE', 'ACCEPT ASSIGNMENT', 'LET EXPIRE'] as const;
export type SignalLabel = (typeof SIGNAL_LABELS)[number];

export function isSignalLabel(value: unknown): value is SignalLabel {
  return typeof value === 'string' && (SIGNAL_LABELS as readonly string[]).includes(value);
}

/** Percentages, as the settings hold them. */
export interface ExitThresholds {
  rollDte: number;
  rollCapturedCeiling: number;
  putCloseTarget: number;
  floorBreachThreshold: number;
  ccAboveCbCloseTarget: number;
  ccBelowCbCloseTarget: number;
}

export interface ExitSignal {
  label: SignalLabel;
  color: string;
  /** On a computed CLOSE only. */
  reason?: 'floor_breach' | 'target';
  overridden: boolean;
}

const SIGNAL_VARS: Record<SignalLabel, string> = {
  HOLD: '--color-warning',
  CLOSE: '--color-selection',
  ROLL: '--color-roll',
  'ACCEPT ASSIGNMENT': '--color-interest',
  'LET EXPIRE': '--color-positive',
};

export const FLOOR_BREACH_VAR = '--color-negative';

/** The custom property that colours a label. */
export function signalColorVar(label: SignalLabel): string {
  return SIGNAL_VARS[label];
}

/** The theme's current colour of a label. */
export function signalColor(label: SignalLabel): string {
  return readCssVar(SIGNAL_VARS[label]);
}

const RANK: Record<SignalLabel, number> = { CLOSE: 0, ROLL: 1, 'ACCEPT ASSIGNMENT': 2, 'LET EXPIRE': 3, HOLD: 4 };

/** Sort rank of a signal: CLOSE first, HOLD last, rows without a signal after all. */
export function signalRank(signal: ExitSignal | null | undefined): number {
  return signal ? RANK[signal.label] : 99;
}

/** The row identity that overrides and selections use: its id, else account and symbol. */
export function positionKey(row: Pick<PositionRow, 'id' | 'account_number' | 'symbol'>): string {
  if (row.id !== null && row.id !== undefined) return `id:${row.id}`;
  return `sym:${row.account_number ?? ''}::${row.symbol ?? ''}`;
}

export function isShortOption(row: PositionRow): boolean {
  return (row.instrument_type ?? '').includes('Option') && row.direction === 'Short';
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * Fractions are compared with their targets within this much: a row exactly at its target is
 * at it, though 0.66 - 0.10 in floating point is more than 0.56.
 */
const EPS = 1e-9;
const atLeast = (value: number, target: number) => value >= target - EPS;
const below = (value: number, target: number) => value < target - EPS;

/** The close target u of step 6, a fraction. */
export function closeTarget(row: PositionRow, t: ExitThresholds, dte: number, contractPremium: number): number {
  const smallOrLarge = (small: number, large: number) =>
    contractPremium < 50 ? -small : contractPremium > 150 ? large : 0;
  const putTarget = t.putCloseTarget / 100;
  if (row.option_type === 'P') return putTarget + smallOrLarge(0.1, 0.05);
  if (row.option_type !== 'C') return putTarget;
  const { strike, effective_cost_basis: basis } = row;
  if (!num(strike) || !num(basis)) return putTarget + smallOrLarge(0.1, 0.05);
  if (strike >= basis) {
    const time = dte >= 45 ? 0.12 : dte >= 28 ? 0.07 : dte >= 14 ? 0.03 : 0;
    return t.ccAboveCbCloseTarget / 100 + time + (contractPremium > 150 ? 0.03 : 0);
  }
  return t.ccBelowCbCloseTarget / 100 + smallOrLarge(0.05, 0.05);
}

function signal(label: SignalLabel, extra: Partial<ExitSignal> = {}): ExitSignal {
  return { label, color: signalColor(label), overridden: false, ...extra };
}

/** The signal of a row, or null for rows that get none (not a short option, not priced). */
export function computeExitSignal(row: PositionRow, t: ExitThresholds, override?: SignalLabel | null): ExitSignal | null {
  if (!isShortOption(row)) return null;
  if (override) return signal(override, { overridden: true });

  const open = row.open_price;
  const qty = row.quantity;
  const pnl = row.unrealized_pnl;
  if (!num(open) || open === 0 || !num(qty) || qty === 0 || !num(pnl)) return null;

  const premium = open * Math.abs(qty) * 100;
  const captured = pnl / premium;
  const remaining = 1 - captured;
  const elapsed = num(row.dte_pct_elapsed) ? row.dte_pct_elapsed / 100 : 0;
  const tes = elapsed > 0.02 ? captured / elapsed : null;
  const dte = num(row.current_dte) ? row.current_dte : 999;
  const contractPremium = open * 100;

  if (below(remaining, t.floorBreachThreshold / 100) && tes !== null && tes < 0.8) {
    return { label: 'CLOSE', color: readCssVar(FLOOR_BREACH_VAR), reason: 'floor_breach', overridden: false };
  }
  if (atLeast(captured, closeTarget(row, t, dte, contractPremium))) return signal('CLOSE', { reason: 'target' });

  const { strike, underlying_price: spot } = row;
  const priced = num(strike) && num(spot);
  const outOfMoney = priced && ((row.option_type === 'P' && spot > strike) || (row.option_type === 'C' && spot < strike));
  if (outOfMoney && dte < 3 && atLeast(captured, 0.9)) return signal('LET EXPIRE');

  const inTheMoneyPut = priced && row.option_type === 'P' && spot <= strike;
  if (inTheMoneyPut && row.wheel_phase === 'put' && dte < t.rollDte && atLeast(captured, 0.25)) {
    return signal('ACCEPT ASSIGNMENT');
  }
  if (dte < t.rollDte && below(captured, t.rollCapturedCeiling / 100)) return signal('ROLL');
  return signal('HOLD');
}
