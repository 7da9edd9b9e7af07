import { beforeEach, describe, expect, it } from 'vitest';
import type { PositionRow } from '../api/positionTypes';
import { computeExitSignal, positionKey, signalRank, type ExitThresholds, type SignalLabel } from './exitSignal';

const DEFAULTS: ExitThresholds = {
  rollDte: 7,
  rollCapturedCeiling: 50,
  putCloseTarget: 66,
  floorBreachThreshold: 25,
  ccAboveCbCloseTarget: 75,
  ccBelowCbCloseTarget: 68,
};

const COLORS: Record<string, string> = {
  '--color-warning': '#f59e0b',
  '--color-selection': '#f97316',
  '--color-roll': '#8b5cf6',
  '--color-interest': '#14b8a6',
  '--color-positive': '#22c55e',
  '--color-negative': '#ef4444',
};

beforeEach(() => {
  for (const [name, value] of Object.entries(COLORS)) document.documentElement.style.setProperty(name, value);
});

interface Short {
  type?: string;
  open?: number;
  qty?: number;
  /** Fraction of the premium kept; the P&L is derived from it. */
  captured?: number;
  elapsedPct?: number | null;
  dte?: number | null;
  strike?: number | null;
  basis?: number | null;
  spot?: number | null;
  phase?: string | null;
}

/** A short option row; one contract at $1.00 unless said otherwise. */
function short(s: Short): PositionRow {
  const open = s.open ?? 1;
  const qty = s.qty ?? 1;
  return {
    id: 1,
    instrument_type: 'Equity Option',
    direction: 'Short',
    option_type: s.type ?? 'P',
    open_price: open,
    quantity: qty,
    // Rounded to cents, as the sidecar sends it.
    unrealized_pnl: Math.round((s.captured ?? 0.3) * open * Math.abs(qty) * 100 * 100) / 100,
    dte_pct_elapsed: s.elapsedPct === undefined ? 50 : s.elapsedPct,
    current_dte: s.dte === undefined ? 20 : s.dte,
    strike: s.strike ?? null,
    effective_cost_basis: s.basis ?? null,
    underlying_price: s.spot ?? null,
    wheel_phase: s.phase ?? null,
  };
}

describe('computeExitSignal', () => {
  const cases: Array<{ name: string; row: PositionRow; t?: Partial<ExitThresholds>; label: SignalLabel | null; reason?: string }> = [
    { name: 'a long option gets no signal', row: { ...short({}), direction: 'Long' }, label: null },
    { name: 'shares get no signal', row: { ...short({}), instrument_type: 'Equity' }, label: null },
    { name: 'an unpriced row gets no signal', row: { ...short({}), unrealized_pnl: null }, label: null },
    { name: 'no open price, no signal', row: { ...short({}), open_price: 0 }, label: null },
    { name: 'no quantity, no signal', row: { ...short({}), quantity: 0 }, label: null },
    { name: 'early and little kept: hold', row: short({ captured: 0.3 }), label: 'HOLD' },
    // Contract premium $40: target 0.66 - 0.10; $22.40 of $40 is 0.5599999999999999 in floating point.
    { name: 'a small put exactly at its target closes', row: short({ open: 0.4, captured: 0.56 }), label: 'CLOSE', reason: 'target' },
    { name: 'a small put just under its target holds', row: short({ open: 0.4, captured: 0.559 }), label: 'HOLD' },
    { name: 'a large put needs 5 points more', row: short({ open: 2, captured: 0.7 }), label: 'HOLD' },
    { name: 'a large put at 71% closes', row: short({ open: 2, captured: 0.71 }), label: 'CLOSE', reason: 'target' },
    { name: 'few points left late and slowly: floor breach', row: short({ captured: 0.76, elapsedPct: 100, dte: 0 }), label: 'CLOSE', reason: 'floor_breach' },
    // Same row but kept fast enough (time efficiency 0.8): only the target fires.
    { name: 'few points left but fast: the target, no breach', row: short({ captured: 0.8, elapsedPct: 100, dte: 0 }), label: 'CLOSE', reason: 'target' },
    {
      name: 'with no elapsed time there is no time efficiency and so no breach',
      row: short({ captured: 0.8, elapsedPct: 2, dte: 40 }),
      t: { putCloseTarget: 85 },
      label: 'HOLD',
    },
    {
      name: 'the same row late in its life breaches',
      row: short({ captured: 0.78, elapsedPct: 99, dte: 1 }),
      t: { putCloseTarget: 85 },
      label: 'CLOSE',
      reason: 'floor_breach',
    },
    { name: 'a call at or above its basis with 50 DTE wants 87%', row: short({ type: 'C', strike: 60, basis: 58, dte: 50, captured: 0.86 }), label: 'HOLD' },
    { name: 'and closes at 87%', row: short({ type: 'C', strike: 60, basis: 60, dte: 50, captured: 0.87 }), label: 'CLOSE', reason: 'target' },
    { name: 'over a $150 premium it wants 90%', row: short({ type: 'C', open: 2, strike: 60, basis: 58, dte: 50, captured: 0.89 }), label: 'HOLD' },
    { name: 'with 28 DTE it wants 82%', row: short({ type: 'C', strike: 60, basis: 58, dte: 28, captured: 0.8 }), label: 'HOLD' },
    { name: 'with 13 DTE it wants 75%', row: short({ type: 'C', strike: 60, basis: 58, dte: 13, captured: 0.8 }), label: 'CLOSE', reason: 'target' },
    { name: 'a small call below its basis wants 63%', row: short({ type: 'C', open: 0.4, strike: 55, basis: 58, captured: 0.63 }), label: 'CLOSE', reason: 'target' },
    { name: 'a large call below its basis wants 73%', row: short({ type: 'C', open: 2, strike: 55, basis: 58, captured: 0.72 }), label: 'HOLD' },
    { name: 'a small call without a basis uses the put target', row: short({ type: 'C', open: 0.4, strike: 55, captured: 0.56 }), label: 'CLOSE', reason: 'target' },
    { name: 'another option type uses the put target unadjusted', row: short({ type: 'X', open: 0.4, captured: 0.6 }), label: 'HOLD' },
    // A call above its basis whose target passes 0.90: only then can 90% kept let it expire.
    {
      name: 'out of the money, 2 DTE and 90% kept: let expire',
      row: short({ type: 'C', strike: 62, basis: 58.6, spot: 60, dte: 2, elapsedPct: 95, captured: 0.9 }),
      t: { ccAboveCbCloseTarget: 92 },
      label: 'LET EXPIRE',
    },
    {
      name: 'a target already met closes instead',
      row: short({ type: 'C', strike: 62, basis: 58.6, spot: 60, dte: 2, elapsedPct: 95, captured: 0.9 }),
      label: 'CLOSE',
      reason: 'target',
    },
    {
      name: 'in the money it does not expire: roll',
      row: short({ type: 'C', strike: 62, basis: 58.6, spot: 63, dte: 2, elapsedPct: 95, captured: 0.9 }),
      t: { ccAboveCbCloseTarget: 92, rollCapturedCeiling: 70 },
      label: 'HOLD',
    },
    { name: 'an in-the-money put of the put phase near expiry: accept assignment', row: short({ strike: 50, spot: 48, dte: 5, captured: 0.3, phase: 'put' }), label: 'ACCEPT ASSIGNMENT' },
    { name: 'at the strike counts as in the money', row: short({ strike: 50, spot: 50, dte: 5, captured: 0.25, phase: 'put' }), label: 'ACCEPT ASSIGNMENT' },
    { name: 'the same in the covered-call phase: roll', row: short({ strike: 50, spot: 48, dte: 5, captured: 0.3, phase: 'covered_call' }), label: 'ROLL' },
    { name: 'the same with 20% kept: roll', row: short({ strike: 50, spot: 48, dte: 5, captured: 0.2, phase: 'put' }), label: 'ROLL' },
    { name: 'a losing put near expiry: roll', row: short({ captured: -0.5, dte: 3 }), label: 'ROLL' },
    { name: 'half kept near expiry is not a roll', row: short({ captured: 0.5, dte: 3 }), label: 'HOLD' },
    { name: 'the roll window follows the setting', row: short({ captured: 0.3, dte: 10 }), t: { rollDte: 14 }, label: 'ROLL' },
    { name: 'no days to expiry counts as far out', row: short({ captured: 0, dte: null }), label: 'HOLD' },
  ];

  it.each(cases)('$name', ({ row, t, label, reason }) => {
    const s = computeExitSignal(row, { ...DEFAULTS, ...t });
    expect(s?.label ?? null).toBe(label);
    if (label) expect(s?.overridden).toBe(false);
    expect(s?.reason).toBe(reason);
  });

  it('colours each label from the theme, a floor breach in the negative colour', () => {
    expect(computeExitSignal(short({}), DEFAULTS)?.color).toBe('#f59e0b');
    expect(computeExitSignal(short({ open: 2, captured: 0.8 }), DEFAULTS)?.color).toBe('#f97316');
    expect(computeExitSignal(short({ captured: 0.76, elapsedPct: 100, dte: 0 }), DEFAULTS)?.color).toBe('#ef4444');
    expect(computeExitSignal(short({ captured: 0.1, dte: 3 }), DEFAULTS)?.color).toBe('#8b5cf6');
    document.documentElement.style.setProperty('--color-roll', '#123456');
    expect(computeExitSignal(short({ captured: 0.1, dte: 3 }), DEFAULTS)?.color).toBe('#123456');
  });

  it('an override wins over everything but the kind of row, also over a missing P&L', () => {
    const unpriced = { ...short({}), unrealized_pnl: null };
    expect(computeExitSignal(unpriced, DEFAULTS, 'CLOSE')).toEqual({ label: 'CLOSE', color: '#f97316', overridden: true });
    expect(computeExitSignal(short({ captured: 0.9 }), DEFAULTS, 'HOLD')?.label).toBe('HOLD');
    expect(computeExitSignal({ ...short({}), direction: 'Long' }, DEFAULTS, 'CLOSE')).toBeNull();
  });
});

describe('positionKey', () => {
  it.each([
    { row: { id: 42, account_number: 'A', symbol: 'S' }, key: 'id:42' },
    { row: { id: 0 }, key: 'id:0' },
    { row: { id: null, account_number: 'USR-001', symbol: 'F' }, key: 'sym:USR-001::F' },
    { row: {}, key: 'sym:::' },
  ])('$key', ({ row, key }) => {
    expect(positionKey(row)).toBe(key);
  });
});

it('ranks CLOSE first and rows without a signal last', () => {
  const labels: Array<SignalLabel | null> = [null, 'HOLD', 'LET EXPIRE', 'ACCEPT ASSIGNMENT', 'ROLL', 'CLOSE'];
  const ranked = [...labels].sort(
    (a, b) => signalRank(a ? { label: a, color: '', overridden: false } : null) - signalRank(b ? { label: b, color: '', overridden: false } : null),
  );
  expect(ranked).toEqual(['CLOSE', 'ROLL', 'ACCEPT ASSIGNMENT', 'LET EXPIRE', 'HOLD', null]);
});
