// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { runOutcome } from './runProgress';
import {
  CC_OWNED_DEFAULTS,
  LONG_CALL_DEFAULTS,
  PUT_CORE_DEFAULTS,
  PUT_EDGE_DEFAULTS,
  differsFromDefaults,
  loadStoredParams,
  putRunBody,
  shownValue,
  typedValue,
} from './runParams';
import { estimateCoveredCallProgress, estimateLongCallProgress, estimatePutScreenProgress, runLineColor } from './runProgress';

// Lines as the runners print them: a local time stamp, then the text (indents after the stamp).
const t = (text: string) => `[14:02:11] ${text}`;

describe('put screen progress', () => {
  const multiMode = [t('Tradier configured (production) — running market-wide screen.'), t('Running multi-mode screen: Core + Edge')];
  const stage1 = [...multiMode, t('Stage 1: Building merged universe ($0–$120, modes: Core + Edge)...'), t('   412 candidates after price filter.')];
  const stage2 = [...stage1, t('Stage 2: Evaluating 400 symbols across Core + Edge (8 concurrent workers)...')];
  const single = [t('[Core] Stage 1: Building universe ($0–$55)...'), t('[Core] Stage 2: Evaluating 200 tickers...')];
  it.each([
    ['no output', [], 0],
    ['multi-mode announced', multiMode, 0.01],
    ['stage 1', stage1, 0.03],
    ['stage 2 before any count', stage2, 0.08],
    ['multi-mode counter 100/400', [...stage2, t('   100/400 evaluated, 7 passed so far...')], 0.08 + 0.84 * 0.25],
    ['the last counter counts', [...stage2, t('   10/400 evaluated, 1 passed so far...'), t('   400/400 evaluated, 9 passed so far...')], 0.92],
    ['evaluation complete', [...stage2, t('Evaluation complete: 120 results across all modes, 9 passed.')], 0.95],
    ['picks updated', [...stage2, t('Put Picks updated: 4 symbols written to watchlist.')], 0.97],
    ['complete', [...stage2, t('Put Screen complete — 400 evaluated | 9 passed | top: AAPL (9.1)')], 1],
    ['single mode counter before its Done', [...single, t('           50/200 evaluated, 3 passed so far...')], 0.08 + 0.84 * 0.25],
    ['one "] Done:" line with a counter', [...single, t('           100/200 evaluated, 3 passed so far...'), t('[Core] Done: 180 evaluated, 6 passed.')], 0.5 + 0.45 * 0.5],
    ['one "] Done:" line without a counter', [...single, t('[Core] Done: 5 evaluated, 1 passed.')], 0.5],
    ['two "] Done:" lines', [t('[Core] Done: 5 evaluated, 1 passed.'), t('[Edge] Done: 5 evaluated, 1 passed.')], 1],
  ])('%s', (_name, lines, expected) => {
    expect(estimatePutScreenProgress(lines)).toBeCloseTo(expected, 10);
  });
});

describe('covered call progress', () => {
  const start = [t('Covered Call Screener — mode: owned'), t('DB ready.'), t('Evaluating top-5 covered call candidates across owned equity.')];
  const eligible = [...start, t('4 eligible position(s): AAPL, MSFT, PLTR, SOFI')];
  it.each([
    ['no output', [], 0],
    ['some output', start, 0.02],
    ['eligible positions named', eligible, 0.05],
    ['the [k/t] counter after "<t> eligible position(s)"', [...eligible, t('   [2/4] MSFT  100 shares (1 contract(s) available)  basis $410.00 (wheel_cycle)...')], 0.1 + 0.85 * 0.5],
    ['the counter near the end is capped', [...eligible, t('   [4/4] SOFI  LEAPS $8 exp 2027-01-15 (2 contract(s))...')], 0.95],
    [
      'Done: ends it',
      [...eligible, t('   [1/4] AAPL ...'), t('Done: 3/4 positions had candidates, 14 total options, 5 passed filter.')],
      1,
    ],
  ])('%s', (_name, lines, expected) => {
    expect(estimateCoveredCallProgress(lines)).toBeCloseTo(expected, 10);
  });
});

describe('long call progress', () => {
  const head = [t('Long Call Screen: Universe-wide Deep ITM LEAPS Scanner'), t('DB ready.')];
  const toEvaluate = [...head, t('800 candidates to evaluate (price $5–$60)')];
  it.each([
    ['no output', [], 0],
    ['some output', head, 0.01],
    ['candidates announced', toEvaluate, 0.04],
    ['the last [k/n] counter', [...toEvaluate, t('   [100/800] AMD  — no LEAPS candidates'), t('   [400/800] F  $8 2027-01-15 (400d)  δ=0.91  ratio=93%  mid=$4.1  score=8.2 ✓')], 0.08 + 0.87 * 0.5],
    ['Done: ends it', [...toEvaluate, t('Done: 120/800 had LEAPS candidates, 40 with ≥1 passing filter, 560 total.')], 1],
  ])('%s', (_name, lines, expected) => {
    expect(estimateLongCallProgress(lines)).toBeCloseTo(expected, 10);
  });
});

describe('log line colours', () => {
  it.each([
    ['put', t('ERROR: Done: both'), 'var(--color-negative)'],
    ['put', t('[Core] Done: 5 evaluated, 1 passed.'), 'var(--color-positive)'],
    ['put', t('Stage 2: Evaluating 400 symbols'), 'var(--color-scan-accent)'],
    ['put', t('   100/400 evaluated, 7 passed so far...'), 'var(--color-warning)'],
    ['put', t('DB ready.'), 'var(--text-muted)'],
    ['cc', t('     #1 ✓ score=8.1  $190 2026-01-16 (30d)  mid=$2.1  δ=0.30  yield≈12.0%  [▼ BELOW basis -2.0%]'), 'var(--color-positive)'],
    ['cc', t('     #2 · score=6  $185 2026-01-16 (30d)  mid=$3  δ=0.41  yield≈15.0%  [▼ BELOW basis -4.0%]'), 'var(--color-warning)'],
    ['cc', t('4 eligible position(s): AAPL'), 'var(--color-scan-accent)'],
    ['cc', t('Done: 3/4 positions had candidates'), 'var(--accent-lit)'],
    ['lc', t('Done: 1/2 had LEAPS candidates'), 'var(--color-warning)'],
    ['lc', t('800 candidates to evaluate (price $5–$60)'), 'var(--color-scan-accent)'],
    ['lc', t('ERROR: Tradier init failed — no token'), 'var(--color-negative)'],
  ] as const)('%s: %s', (kind, line, color) => {
    expect(runLineColor(kind, line)).toBe(color);
  });
});

function storageWith(entries: Record<string, string>): Storage {
  const map = new Map(Object.entries(entries));
  return {
    get length() {
      return map.size;
    },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => void map.delete(k),
    setItem: (k, v) => void map.set(k, v),
  };
}

describe('stored parameters', () => {
  it.each([
    ['nothing stored gives the defaults', {}, LONG_CALL_DEFAULTS],
    ['text that does not parse gives the defaults', { lc_params: '{oops' }, LONG_CALL_DEFAULTS],
    ['an array gives the defaults', { lc_params: '[1,2]' }, LONG_CALL_DEFAULTS],
    [
      'an object stored before a key existed gains that key’s default',
      { lc_params: JSON.stringify({ price_max: 80, ratio_min: 0.9 }) },
      { ...LONG_CALL_DEFAULTS, price_max: 80, ratio_min: 0.9 },
    ],
    ['stored keys the defaults lack stay', { lc_params: JSON.stringify({ extra: 1 }) }, { ...LONG_CALL_DEFAULTS, extra: 1 }],
  ])('%s', (_name, stored, expected) => {
    expect(loadStoredParams('lc_params', LONG_CALL_DEFAULTS, storageWith(stored))).toEqual(expected);
  });

  it('storage that cannot be read gives the defaults', () => {
    const broken = storageWith({});
    broken.getItem = () => {
      throw new Error('denied');
    };
    expect(loadStoredParams('cc_owned_params', CC_OWNED_DEFAULTS, broken)).toEqual(CC_OWNED_DEFAULTS);
  });

  it.each([
    ['the defaults themselves', { ...PUT_CORE_DEFAULTS }, false],
    ['one value changed', { ...PUT_CORE_DEFAULTS, dte_max: 45 }, true],
    ['an extra key', { ...PUT_CORE_DEFAULTS, extra: 1 }, true],
  ])('differs from the defaults: %s', (_name, params, expected) => {
    expect(differsFromDefaults(params, PUT_CORE_DEFAULTS)).toBe(expected);
  });
});

describe('parameter fields', () => {
  it.each([
    ['percent', 0.255, '26'],
    ['percent', 0.7, '70'],
    ['plain', -0.3, '-0.3'],
    ['percentAsIs', 4, '4'],
    ['dollars', 0.25, '0.25'],
  ] as const)('a %s field shows %s as %s', (kind, value, shown) => {
    expect(shownValue(kind, value)).toBe(shown);
  });

  it.each([
    ['percent', '30', 0.3],
    ['percent', '12.5', 0.125],
    ['plain', '-0.25', -0.25],
    ['days', ' 45 ', 45],
    ['percent', '', null],
    ['plain', 'abc', null],
  ] as const)('typing %s "%s" stores %s', (kind, text, stored) => {
    expect(typedValue(kind, text)).toBe(stored);
  });
});

describe('put screen start body', () => {
  const core = { ...PUT_CORE_DEFAULTS, dte_max: 30 };
  const edge = { ...PUT_EDGE_DEFAULTS };
  it.each([
    ['Core sends only the Core overrides with its mode', 'Core', { mode: 'Core', core_overrides: core }],
    ['Edge sends only the Edge overrides with its mode', 'Edge', { mode: 'Edge', edge_overrides: edge }],
    ['Both sends both overrides and no mode', 'Both', { core_overrides: core, edge_overrides: edge }],
  ] as const)('%s', (_name, action, body) => {
    expect(putRunBody(action, core, edge)).toStrictEqual(body);
  });
});

describe('how a run ended', () => {
  it.each([
    { name: 'a problem line tells why it is empty, though the run ends "complete"', lines: ['[14:00:09] Universe unavailable: the pages could not be fetched — 0 candidates.', '[14:00:09] Put Screen complete — 0 evaluated'], outcome: { text: 'Universe unavailable: the pages could not be fetched — 0 candidates.', problem: true } },
    { name: 'an error line', lines: ['Starting', 'ERROR: database is locked', ''], outcome: { text: 'ERROR: database is locked', problem: true } },
    { name: 'a clean run: its last line, clock dropped', lines: ['[10:00:00] 800 candidates', '[10:20:00] Done: 5 total.', '   '], outcome: { text: 'Done: 5 total.', problem: false } },
    { name: 'no output', lines: [], outcome: null },
  ])('$name', ({ lines, outcome }) => {
    expect(runOutcome(lines)).toEqual(outcome);
  });
});
