// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  assignmentFigures,
  assignmentQuestion,
  closeQuestion,
  formatNetCredit,
  formatShares,
  rollQuestion,
} from './suggestions';

describe('formatNetCredit', () => {
  it.each([
    { value: 12.5, text: '+$12.50', color: 'var(--color-positive)' },
    // An even roll is neither a credit nor a debit.
    { value: 0, text: '$0.00', color: 'var(--text-muted)' },
    { value: -1234.567, text: '\u2212$1,234.57', color: 'var(--color-negative)' },
    { value: null, text: '\u2014', color: 'var(--text-dim)' },
    { value: Number.NaN, text: '\u2014', color: 'var(--text-dim)' },
  ])('$value gives $text', ({ value, text, color }) => {
    expect(formatNetCredit(value)).toEqual({ text, color });
  });
});

describe('questions handed to Intel', () => {
  const candidate = { strike: 17.5, expiration: '2026-02-20', dte: 35, delta: -0.2345, net_credit_total: 42, label: '$17.5 exp 2026-02-20 (35 DTE)' };

  it.each([
    {
      name: 'a put roll for a credit',
      q: rollQuestion('F', candidate, 'P'),
      text: 'Should I roll my F position to the $17.5 put expiring 2026-02-20 (35 DTE) (delta -0.23) for a net credit of +$42.00?',
    },
    {
      name: 'a roll at a debit without a delta',
      q: rollQuestion('F', { ...candidate, delta: null, net_credit_total: -3 }, 'P'),
      text: 'Should I roll my F position to the $17.5 put expiring 2026-02-20 (35 DTE) for a net debit of \u2212$3.00?',
    },
    {
      name: 'an unknown credit counts as a debit',
      q: rollQuestion('F', { ...candidate, delta: null, net_credit_total: null }, 'P'),
      text: 'Should I roll my F position to the $17.5 put expiring 2026-02-20 (35 DTE) for a net debit of \u2014?',
    },
    // The candidates' labels never name the kind: a call's roll must not be asked as a put.
    {
      name: 'a call roll, told by the answer',
      q: rollQuestion('KO', { ...candidate, strike: 64, delta: 0.3 }, 'C'),
      text: 'Should I roll my KO position to the $64 call expiring 2026-02-20 (35 DTE) (delta 0.30) for a net credit of +$42.00?',
    },
    {
      name: 'a call roll, told by the label',
      q: rollQuestion('KO', { ...candidate, label: 'Covered Call $64', delta: null }),
      text: 'Should I roll my KO position to the $17.5 call expiring 2026-02-20 (35 DTE) for a net credit of +$42.00?',
    },
    {
      name: 'a close at a limit',
      q: closeQuestion('AAPL', { strike: 180, option_type: 'P', expiration: '2026-01-16', recommended_limit: 0.3, reason: 'Close target hit — 80.0% captured' }),
      text: 'Should I close my AAPL $180 put expiring 2026-01-16 at a limit of $0.30? Close target hit — 80.0% captured.',
    },
    {
      name: 'a close without a limit',
      q: closeQuestion('KO', { strike: 62, option_type: 'C', expiration: '2026-01-16', recommended_limit: null, reason: 'CLOSE signal active' }),
      text: 'Should I close my KO $62 call expiring 2026-01-16? CLOSE signal active.',
    },
    {
      name: 'an assignment',
      q: assignmentQuestion({ underlying_symbol: 'AMD', symbol: 'AMD   260116P00150000', strike: 150 }),
      text: "I'm about to be assigned on my AMD $150P. Help me plan the covered call.",
    },
    {
      name: 'an assignment of an unnamed row without a strike',
      q: assignmentQuestion({}),
      text: "I'm about to be assigned on my position P. Help me plan the covered call.",
    },
  ])('$name', ({ q, text }) => {
    expect(q).toBe(text);
  });
});

describe('assignmentFigures', () => {
  it.each([
    {
      name: "the cycle's cost basis when known",
      row: { quantity: -1, strike: 50, effective_cost_basis: 47.55, wheel_premium_collected: 245 },
      figures: { shares: 100, effectiveCost: 47.55, buyingPower: 4755 },
    },
    // Two contracts: $320 of premium lowers each of the 200 shares by $1.60.
    {
      name: 'else the strike less the premium per share delivered',
      row: { quantity: 2, strike: 50, wheel_premium_collected: 320 },
      figures: { shares: 200, effectiveCost: 48.4, buyingPower: 9680 },
    },
    { name: 'never below zero', row: { quantity: 1, strike: 1, wheel_premium_collected: 500 }, figures: { shares: 100, effectiveCost: 0, buyingPower: 0 } },
    { name: 'no strike, no cost', row: { quantity: 1 }, figures: { shares: 100, effectiveCost: null, buyingPower: null } },
  ])('$name', ({ row, figures }) => {
    const got = assignmentFigures(row);
    expect(got.shares).toBe(figures.shares);
    if (figures.effectiveCost === null || figures.buyingPower === null) {
      expect([got.effectiveCost, got.buyingPower]).toEqual([null, null]);
      return;
    }
    expect(got.effectiveCost).toBeCloseTo(figures.effectiveCost, 9);
    expect(got.buyingPower).toBeCloseTo(figures.buyingPower, 6);
  });

  it('groups thousands of shares and shows none as a dash', () => {
    expect(formatShares(1200)).toBe('1,200');
    expect(formatShares(0)).toBe('\u2014');
  });
});
