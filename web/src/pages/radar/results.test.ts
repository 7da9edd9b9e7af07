// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { PositionRow } from '../../api/positionTypes';
import { capturedFraction, compareValues, flaggedRows, radarCloseQuestion, radarRollQuestion, sortCandidates, type Candidate } from './candidates';
import { putFilterValues } from '../../test/screenParams';
import { isUsMarketOpen } from './dayChange';
import { putBestPickCriteria, putCriteriaLabels, putCriteriaParams, putRows, sortPutCandidates, sortPutRows, sortWatchlistItems, type PutEval } from './putScreen';

// The first test of the file also pays for loading the exit rule's modules, slow on a loaded machine.
vi.setConfig({ testTimeout: 20000 });

describe('US market hours', () => {
  it.each([
    ['Wednesday 09:29 New York', '2026-03-04T14:29:00Z', false],
    ['Wednesday 09:30 New York', '2026-03-04T14:30:00Z', true],
    ['Wednesday 15:59 New York', '2026-03-04T20:59:00Z', true],
    ['Wednesday 16:00 New York', '2026-03-04T21:00:00Z', false],
    ['Saturday noon New York', '2026-03-07T17:00:00Z', false],
    ['summer time: Monday 09:30 New York is 13:30 UTC', '2026-07-06T13:30:00Z', true],
  ])('%s', (_name, iso, open) => {
    expect(isUsMarketOpen(new Date(iso))).toBe(open);
  });
});

const put = (p: Partial<PutEval>): PutEval => ({ ...p });

describe('put screen rows', () => {
  it("an item without a recs entry keeps its own price; the recs price wins where there is one", () => {
    const rows = putRows([{ symbol: 'AAPL', price: 190 }, { symbol: 'PLTR', price: 20 }], [{ symbol: 'PLTR', price: 21, puts: [put({ strike_suggested: 19 })] }]);
    expect(rows.map((r) => [r.item.symbol, r.price, r.best?.strike_suggested ?? null])).toEqual([
      ['AAPL', 190, null],
      ['PLTR', 21, 19],
    ]);
  });

  it('missing numbers count as minus infinity and equal values keep their order', () => {
    const rows = putRows(
      [{ symbol: 'A', brask_score: 7 }, { symbol: 'B' }, { symbol: 'C', brask_score: 9 }, { symbol: 'D', brask_score: 7 }],
      [{ symbol: 'B', puts: [put({ brask_score: 8, delta_suggested: -0.25 })] }],
    );
    expect(sortPutRows(rows, 'score', 'desc', {}).map((r) => r.item.symbol)).toEqual(['C', 'B', 'A', 'D']);
    expect(sortPutRows(rows, 'strike', 'asc', {}).map((r) => r.item.symbol)).toEqual(['A', 'B', 'C', 'D']);
    // |delta| with a missing delta counting 0
    expect(sortPutRows(rows, 'delta', 'desc', {}).map((r) => r.item.symbol)).toEqual(['B', 'A', 'C', 'D']);
    expect(sortPutRows(rows, 'day', 'desc', { D: 1.5, A: -2 }).map((r) => r.item.symbol)).toEqual(['D', 'A', 'B', 'C']);
  });

  const puts = [put({ strike_suggested: 50, brask_score: 9 }), put({ strike_suggested: 55, brask_score: 8 }), put({ strike_suggested: 45 })];
  it.each([
    ['a key the candidates lack keeps the server order', 'symbol', 'asc', [50, 55, 45]],
    ['strike ascending', 'strike', 'asc', [45, 50, 55]],
    ['score descending, missing last', 'score', 'desc', [50, 55, 45]],
    ['moneyness descending (further out first)', 'moneyness', 'desc', [45, 50, 55]],
  ] as const)('put candidates: %s', (_name, key, dir, strikes) => {
    expect(sortPutCandidates(puts, key, dir, 60).map((p) => p.strike_suggested)).toEqual(strikes);
  });

  const served = putFilterValues();
  const core = putCriteriaParams(served, 'Core');
  const edge = putCriteriaParams(served, 'Edge');
  // A Core run that asked for a lower premium and a tighter spread than the set's own.
  const tuned = putCriteriaParams(putFilterValues({ premium_min: 0.25, spread_max: 0.2, oi_min: 50 }), 'Core');
  it.each([
    ['Core inside every range', put({ filter_mode: 'Core', iv: 0.3, delta_suggested: -0.2, premium_suggested: 0.4, open_interest: 100, bid_ask_spread_pct: 0.25, earnings_within_7_days: 0 }), core, { edge: false, iv: 1, delta: 1, premium: 1, oi: 1, spread: 1, earnings: 1 }],
    ['Edge reads its own IV range', put({ filter_mode: 'Edge', iv: 0.3, delta_suggested: -0.35, premium_suggested: 0.3, open_interest: 99, bid_ask_spread_pct: 0.3, earnings_within_7_days: 1 }), edge, { edge: true, iv: 0, delta: 0, premium: 0, oi: 0, spread: 0, earnings: 0 }],
    ['missing inputs are unknown; no mode reads as Core', put({}), core, { edge: false, iv: null, delta: null, premium: null, oi: null, spread: null, earnings: null }],
    ['the run’s own values decide, not the set’s', put({ filter_mode: 'Core', premium_suggested: 0.3, open_interest: 60, bid_ask_spread_pct: 0.22 }), tuned, { edge: false, iv: null, delta: null, premium: 1, oi: 1, spread: 0, earnings: null }],
    ['without the sidecar’s values only the earnings check is known', put({ filter_mode: 'Core', iv: 0.3, premium_suggested: 0.4, earnings_within_7_days: 0 }), null, { edge: false, iv: null, delta: null, premium: null, oi: null, spread: null, earnings: 1 }],
  ])('best-pick criteria: %s', (_name, p, params, expected) => {
    expect(putBestPickCriteria(p, params)).toEqual(expected);
  });

  it.each<[string, unknown, 'Core' | 'Edge', boolean]>([
    ['a served set', putFilterValues(), 'Edge', true],
    ['no answer yet', null, 'Core', false],
    ['an answer without the set', { Core: putFilterValues().Core }, 'Edge', false],
    ['a set missing one of the checked values', { Core: { ...putFilterValues().Core, oi_min: 'many' } }, 'Core', false],
  ])('filter values of a set: %s', (_name, served, set, usable) => {
    expect(putCriteriaParams(served, set) !== null).toBe(usable);
  });

  it.each<[string, ReturnType<typeof putCriteriaParams>, string[]]>([
    ['Core’s own set', core, ['IV range (25–70%)', 'Min premium (≥$0.35)', 'Bid-ask spread (≤25%)', 'Open interest (≥100)']],
    ['Edge’s own set', edge, ['IV range (50–150%)', 'Min premium (≥$0.35)', 'Bid-ask spread (≤25%)', 'Open interest (≥100)']],
    ['a run’s own values', tuned, ['IV range (25–70%)', 'Min premium (≥$0.25)', 'Bid-ask spread (≤20%)', 'Open interest (≥50)']],
    ['no values yet', null, ['IV range', 'Min premium', 'Bid-ask spread', 'Open interest']],
  ])('best-pick labels: %s', (_name, params, expected) => {
    const l = putCriteriaLabels(params);
    expect([l.iv, l.premium, l.spread, l.oi]).toEqual(expected);
  });

  it('watch-list items: no key keeps the server order; texts and dates sort, missing ones first ascending', () => {
    const items = [
      { symbol: 'MSFT', company_name: 'Microsoft', added_at: '2026-02-01 10:00:00' },
      { symbol: 'AAPL', company_name: null, added_at: '2026-01-05 10:00:00' },
      { symbol: 'KO', company_name: 'Coca-Cola', added_at: null },
    ];
    expect(sortWatchlistItems(items, null, 'asc').map((i) => i.symbol)).toEqual(['MSFT', 'AAPL', 'KO']);
    expect(sortWatchlistItems(items, 'symbol', 'desc').map((i) => i.symbol)).toEqual(['MSFT', 'KO', 'AAPL']);
    expect(sortWatchlistItems(items, 'company', 'asc').map((i) => i.symbol)).toEqual(['AAPL', 'KO', 'MSFT']);
    expect(sortWatchlistItems(items, 'added', 'asc').map((i) => i.symbol)).toEqual(['KO', 'AAPL', 'MSFT']);
    expect(sortWatchlistItems(items, 'notes', 'asc').map((i) => i.symbol)).toEqual(['MSFT', 'AAPL', 'KO']);
  });
});

const THRESHOLDS = { rollDte: 21, rollCapturedCeiling: 50, putCloseTarget: 80, floorBreachThreshold: 50, ccAboveCbCloseTarget: 80, ccBelowCbCloseTarget: 90 };

const shortPut = (extra: Partial<PositionRow>): PositionRow => ({
  id: 1,
  account_number: '5WT001',
  symbol: 'PLTR  260320P00020000',
  underlying_symbol: 'PLTR',
  instrument_type: 'Equity Option',
  direction: 'Short',
  option_type: 'P',
  strike: 20,
  expiration_date: '2026-03-20',
  quantity: -1,
  open_price: 1,
  ...extra,
});

describe('roll and close candidates', () => {
  it.each([
    ['opened at 0', { open_price: 0 }, null],
    ['no quantity', { quantity: 0 }, null],
    ['half of the premium captured on two contracts', { open_price: 1.5, quantity: -2, unrealized_pnl: 150 }, 0.5],
  ])('captured fraction: %s', (_name, extra, expected) => {
    expect(capturedFraction(shortPut(extra))).toBe(expected);
  });

  it('two missing values compare equal, not NaN, so the order stays put', () => {
    expect(compareValues(-Infinity, -Infinity)).toBe(0);
    expect(compareValues(Infinity, Infinity)).toBe(0);
    expect(compareValues(1, 2)).toBeLessThan(0);
  });

  const flagged = (id: number, extra: Partial<PositionRow>): Candidate => ({ row: shortPut({ id, ...extra }), signal: { label: 'ROLL', color: '', overridden: false } });
  it('"Captured": a position opened at 0 sorts first ascending and last descending', () => {
    const rows = [flagged(1, { unrealized_pnl: 40, open_price: 1 }), flagged(2, { open_price: 0, unrealized_pnl: 10 }), flagged(3, { unrealized_pnl: 20, open_price: 1 })];
    const text = () => '';
    expect(sortCandidates(rows, 'captured', 'asc', text).map((c) => c.row.id)).toEqual([2, 3, 1]);
    expect(sortCandidates(rows, 'captured', 'desc', text).map((c) => c.row.id)).toEqual([1, 3, 2]);
  });

  it('"DTE": a missing DTE sorts last ascending', () => {
    const rows = [flagged(1, { current_dte: null }), flagged(2, { current_dte: 5 }), flagged(3, { current_dte: 3 })];
    expect(sortCandidates(rows, 'dte', 'asc', () => '').map((c) => c.row.id)).toEqual([3, 2, 1]);
  });

  it('the rule runs without overrides: only rows it flags itself are kept', () => {
    const rows = [
      // 10 days left with a fifth captured: roll
      shortPut({ id: 1, current_dte: 10, unrealized_pnl: 20 }),
      // most of the premium captured: close
      shortPut({ id: 2, current_dte: 30, unrealized_pnl: 90 }),
      // far out, little captured: hold
      shortPut({ id: 3, current_dte: 40, unrealized_pnl: 10 }),
    ];
    expect(flaggedRows(rows, THRESHOLDS, 'roll').map((c) => c.row.id)).toEqual([1]);
    expect(flaggedRows(rows, THRESHOLDS, 'close').map((c) => c.row.id)).toEqual([2]);
  });

  it.each([
    ['a net credit', { strike: 18, expiration: '2026-04-17', dte: 45, net_credit_total: 12.5 }, 'Should I roll my PLTR position to the $18 put expiring 2026-04-17 (45 DTE) for a net credit of +$12.50?'],
    ['no net credit words a net debit of "—"', { strike: 18, expiration: '2026-04-17', dte: 45 }, 'Should I roll my PLTR position to the $18 put expiring 2026-04-17 (45 DTE) for a net debit of —?'],
    ['a debit', { strike: 18, expiration: '2026-04-17', dte: 45, net_credit_total: -3 }, 'Should I roll my PLTR position to the $18 put expiring 2026-04-17 (45 DTE) for a net debit of −$3.00?'],
  ])('roll question: %s', (_name, candidate, question) => {
    expect(radarRollQuestion(shortPut({}), candidate)).toBe(question);
  });

  it('close question', () => {
    expect(radarCloseQuestion(shortPut({ option_type: 'C', underlying_symbol: 'JPM', strike: 250, expiration_date: '2026-03-20' }), { reason: 'Close target hit — 82.0% captured' })).toBe(
      'Should I close my JPM $250 call expiring 2026-03-20? Close target hit — 82.0% captured.',
    );
  });
});
