import { describe, expect, it } from 'vitest';
import {
  basisView,
  coveredCallGroups,
  formatMoneyLoss,
  formatSignedPct,
  LAST_RESULT_KEY,
  nearestSupport,
  nextPutSort,
  noDeskData,
  readLastResult,
  sortPuts,
  writeLastResult,
  type PutSort,
} from './intelRules';
import type { BraskPut, IntelResult } from './types';

describe('number texts', () => {
  it.each([
    [2.345, '+2.3%'],
    [-0.04, '-0.0%'],
    [0, '0.0%'],
    [null, '—'],
    [Number.NaN, '—'],
  ])('formatSignedPct(%s) is %s', (v, text) => {
    expect(formatSignedPct(v)).toBe(text);
  });

  it.each([
    [1234.5, '$1,234.50'],
    [-5860, '$5,860.00 (loss)'],
    [0, '$0.00'],
    [undefined, '—'],
  ])('formatMoneyLoss(%s) is %s', (v, text) => {
    expect(formatMoneyLoss(v)).toBe(text);
  });
});

describe('nearest support', () => {
  it.each([
    ['the first swing low lies above the price after a fall', [322.66, 301.2, 310.4], 315.65, 310.4],
    ['the highest level below the price, whatever the list order', [280, 305.5, 299], 315.65, 305.5],
    ['every level at or above the price: none', [322.66, 315.65], 315.65, null],
    ['no levels', [], 100, null],
    ['no price to compare with', [95], null, null],
  ])('%s', (_name, supports, price, expected) => {
    expect(nearestSupport(supports, price)).toBe(expected);
  });
});

/** Local storage whose writes fail as a full quota does. */
function fullStorage(existing: Record<string, string> = {}): Storage & { items: Map<string, string> } {
  const items = new Map(Object.entries(existing));
  return {
    items,
    get length() {
      return items.size;
    },
    clear: () => items.clear(),
    getItem: (k: string) => items.get(k) ?? null,
    key: (i: number) => [...items.keys()][i] ?? null,
    removeItem: (k: string) => void items.delete(k),
    setItem: () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    },
  };
}

describe('the stored last analysis', () => {
  const data: IntelResult = { symbol: 'KO', positions: [] };

  it('reads back what was written', () => {
    writeLastResult(localStorage, { data, symbol: 'KO', query: 'KO' });
    expect(readLastResult(localStorage.getItem(LAST_RESULT_KEY))).toEqual({ data, symbol: 'KO', query: 'KO' });
  });

  it.each([
    ['text that does not parse', '{"data":'],
    ['no data', '{"symbol":"KO"}'],
    ['a bare value', '42'],
    ['nothing stored', null],
  ])('%s counts as none', (_name, stored) => {
    expect(readLastResult(stored)).toBeNull();
  });

  it('a write over the quota does not throw and leaves no older analysis to restore', () => {
    const storage = fullStorage({ [LAST_RESULT_KEY]: JSON.stringify({ data: { symbol: 'AMD' }, symbol: 'AMD', query: 'AMD' }) });
    expect(writeLastResult(storage, { data, symbol: 'KO', query: 'KO' })).toBe(false);
    expect(storage.items.has(LAST_RESULT_KEY)).toBe(false);
  });
});

describe('cards', () => {
  it.each<[string, IntelResult, boolean]>([
    ['nothing of the desk, technicals fine', { technicals: { trend: 'Uptrend' }, zilo_radar: [] }, true],
    ['an empty technicals record', { technicals: {} }, true],
    ['a position', { positions: [{ id: 1 }] }, false],
    ['a put-screen entry', { brask: { brask_score: 5 } }, false],
    ['a covered-call row', { zilo_radar: [{ strike: 60 }] }, false],
    ['an earnings date', { earnings: { earnings_date: '2027-01-20' } }, false],
    ['failed technicals', { technicals: { error: 'Insufficient price history' } }, false],
  ])('"no desk data" with %s: %s', (_name, result, shown) => {
    expect(noDeskData(result)).toBe(shown);
  });

  it.each([
    {
      name: 'wheel: assignment, premium per share and the percentage below',
      method: 'wheel' as const,
      cycle: { shares_held: 200, assignment_strike: 50, net_premium_collected: 300, wheel_basis: 48.5, all_in_basis: 49 },
      view: { kind: 'wheel', assignment: 50, premiumPerShare: 1.5, basis: 48.5, belowPct: 3 },
    },
    {
      name: 'wheel with a basis of 0 (shown as Free), no shares guarded against',
      method: 'wheel' as const,
      cycle: { shares_held: 0, assignment_strike: 10, net_premium_collected: 1000, wheel_basis: 0 },
      view: { kind: 'wheel', assignment: 10, premiumPerShare: 1000, basis: 0, belowPct: 100 },
    },
    {
      name: 'wheel without a wheel basis falls back to net invested',
      method: 'wheel' as const,
      cycle: { shares_held: 100, wheel_basis: null, all_in_basis: 58.76 },
      view: { kind: 'net_invested', basis: 58.76 },
    },
    {
      name: 'share cost',
      method: 'share_cost' as const,
      cycle: { shares_held: 100, share_cost_basis: 60.14, all_in_basis: 58.76 },
      view: { kind: 'share_cost', basis: 60.14 },
    },
    {
      name: 'trade history without a basis',
      method: 'trade_history' as const,
      cycle: { shares_held: 100, all_in_basis: null, wheel_basis: 50 },
      view: { kind: 'net_invested', basis: null },
    },
  ])('basis: $name', ({ method, cycle, view }) => {
    expect(basisView(cycle, method)).toEqual(view);
  });
});

describe('the puts table sort', () => {
  it('a header cycles descending, ascending, unsorted; another header starts descending', () => {
    const steps: Array<PutSort | null> = [];
    let s: PutSort | null = null;
    for (const c of ['Strike', 'Strike', 'Strike', 'Strike', 'OI'] as const) steps.push((s = nextPutSort(s, c)));
    expect(steps).toEqual([
      { column: 'Strike', dir: 'desc' },
      { column: 'Strike', dir: 'asc' },
      null,
      { column: 'Strike', dir: 'desc' },
      { column: 'OI', dir: 'desc' },
    ]);
  });

  const puts: BraskPut[] = [
    { strike_suggested: 95, expiration_suggested: '2027-02-19', open_interest: null, brask_score: 6 },
    { strike_suggested: 90, expiration_suggested: '2027-01-15', open_interest: 900, brask_score: 8 },
    { strike_suggested: 100, expiration_suggested: null, open_interest: 50, brask_score: 7 },
  ];
  const strikes = (rows: BraskPut[]) => rows.map((p) => p.strike_suggested);

  it.each<[string, PutSort | null, number[]]>([
    ['unsorted keeps the screen order', null, [95, 90, 100]],
    ['numbers descending', { column: 'Score', dir: 'desc' }, [90, 100, 95]],
    ['missing values last when descending', { column: 'OI', dir: 'desc' }, [90, 100, 95]],
    ['missing values last when ascending', { column: 'OI', dir: 'asc' }, [100, 90, 95]],
    ['dates as text, missing last', { column: 'Exp', dir: 'asc' }, [90, 95, 100]],
    ['moneyness from the price', { column: 'Moneyness', dir: 'desc' }, [90, 95, 100]],
  ])('%s', (_name, sort, order) => {
    expect(strikes(sortPuts(puts, sort, 110))).toEqual(order);
  });

  it('moneyness without a price counts as missing', () => {
    expect(strikes(sortPuts(puts, { column: 'Moneyness', dir: 'asc' }, null))).toEqual([95, 90, 100]);
  });
});

describe('covered-call groups', () => {
  it('groups by account, ordered by the first row’s score; a missing account is one group; a missing score counts 0', () => {
    const groups = coveredCallGroups([
      { account_number: 'A', account_label: 'Individual', rank: 1, score: 6.5 },
      { account_number: 'A', account_label: 'Individual', rank: 2, score: 5 },
      { account_number: null, rank: 1, score: null },
      { account_number: 'B', account_label: '', rank: 1, score: 8.2 },
    ]);
    expect(groups.map((g) => [g.name, g.rows.length])).toEqual([
      ['B', 1],
      ['Individual', 2],
      ['Unknown Portfolio', 1],
    ]);
  });
});
