// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  draggedMacdHeight,
  latestRsi,
  macdText,
  niceTicks,
  readChartRange,
  readHiddenCharts,
  readMacdHeight,
  rsiColor,
  rsiLabel,
  tickDecimals,
  trendColor,
} from './chartRules';

describe('niceTicks', () => {
  it.each([
    { name: 'a price range in whole steps', min: 101.3, max: 118.9, ticks: [100, 105, 110, 115, 120], low: 100, high: 120 },
    { name: 'a narrow range in tenths, free of float noise', min: 1.02, max: 1.38, ticks: [1, 1.1, 1.2, 1.3, 1.4], low: 1, high: 1.4 },
    { name: 'bounds already on the step', min: 0, max: 100, ticks: [0, 20, 40, 60, 80, 100], low: 0, high: 100 },
    { name: 'negative values', min: -3.2, max: 1.1, ticks: [-4, -3, -2, -1, 0, 1, 2], low: -4, high: 2 },
  ])('$name', ({ min, max, ticks, low, high }) => {
    const t = niceTicks(min, max, 5);
    expect(t.ticks).toEqual(ticks);
    expect(t.low).toBeCloseTo(low, 10);
    expect(t.high).toBeCloseTo(high, 10);
  });

  it.each([
    { name: 'equal bounds', min: 42, max: 42, ticks: [42] },
    { name: 'a bound that is not finite', min: Number.NaN, max: 5, ticks: [Number.NaN] },
    { name: 'an empty series (infinite bounds)', min: Infinity, max: -Infinity, ticks: [Infinity] },
  ])('$name gives the one tick of min', ({ min, max, ticks }) => {
    const t = niceTicks(min, max);
    expect(t.ticks).toEqual(ticks);
    expect([t.low, t.high]).toEqual([min, max]);
  });

  it.each([
    [5, 0],
    [1, 0],
    [0.5, 1],
    [0.1, 1],
    [0.05, 2],
  ])('a step of %s labels with %s decimals', (step, decimals) => {
    expect(tickDecimals(step)).toBe(decimals);
  });
});

describe('indicator labels and colours', () => {
  it.each([
    [null, 'N/A', 'var(--text-muted)'],
    [70, 'Overbought', 'var(--color-negative)'],
    [82.5, 'Overbought', 'var(--color-negative)'],
    [30, 'Oversold', 'var(--color-positive)'],
    [12, 'Oversold', 'var(--color-positive)'],
    [55, 'Bullish', 'var(--accent-lit)'],
    [45, 'Bearish', 'var(--color-warning)'],
    [50, 'Neutral', 'var(--text-muted)'],
  ])('RSI %s reads %s in %s', (value, label, color) => {
    expect(rsiLabel(value)).toBe(label);
    expect(rsiColor(value)).toBe(color);
  });

  it.each([
    ['Strong uptrend', 'var(--color-positive)'],
    ['Uptrend', 'var(--color-positive-soft)'],
    ['Bullish bias', 'var(--color-positive-soft)'],
    ['Downtrend', 'var(--color-negative-soft)'],
    ['Mixed', 'var(--text-muted)'],
    ['Below 50-day MA', 'var(--text-muted)'],
    [null, 'var(--text-muted)'],
  ])('trend %s is %s', (trend, color) => {
    expect(trendColor(trend)).toBe(color);
  });
});

describe('stored chart choices', () => {
  it.each([
    ['1Y', '1Y'],
    ['2Y', '2Y'],
    ['10Y', '1M'],
    ['3m', '1M'],
    [null, '1M'],
  ])('range %s reads as %s', (stored, range) => {
    expect(readChartRange(stored)).toBe(range);
  });

  it.each([
    ['["rsi","macd"]', ['rsi', 'macd']],
    ['["volume","price"]', ['price']],
    ['{"price":true}', []],
    ['not json', []],
    [null, []],
  ])('hidden charts %s read as %j', (stored, hidden) => {
    expect(readHiddenCharts(stored)).toEqual(hidden);
  });

  it.each([
    ['320', 320],
    ['150', 150],
    ['149', 150],
    ['212.5', 150],
    ['', 150],
    ['tall', 150],
    [null, 150],
  ])('MACD height %s reads as %s', (stored, height) => {
    expect(readMacdHeight(stored)).toBe(height);
  });

  it.each([
    [150, -40, 150],
    [300, 120, 420],
    [700, 500, 800],
  ])('a drag from %s by %s gives %s', (start, dy, height) => {
    expect(draggedMacdHeight(start, dy)).toBe(height);
  });
});

describe('latest readings', () => {
  const technicals = { rsi: 41.2, rsi_signal: 'Bearish', macd_signal: 'Bearish crossover (weakening)' };

  it('the RSI comes from the shown series, else from the dossier', () => {
    expect(latestRsi([{ date: 'a', rsi: 60 }, { date: 'b', rsi: 72.4 }], technicals)).toEqual({ value: 72.4, label: 'Overbought' });
    expect(latestRsi([], technicals)).toEqual({ value: 41.2, label: 'Bearish' });
    expect(latestRsi([], {})).toEqual({ value: null, label: '—' });
  });

  it.each([
    { name: 'above the signal, rising', point: { macd: 0.5, signal: 0.2, histogram: 0.3 }, text: 'Bullish crossover (strengthening)' },
    { name: 'below the signal, histogram at 0', point: { macd: 0.1, signal: 0.1, histogram: 0 }, text: 'Bearish crossover (weakening)' },
    { name: 'no histogram', point: { macd: 1, signal: 0.5, histogram: null }, text: 'Bullish crossover' },
    { name: 'no signal: the dossier’s text', point: { macd: 1, signal: null, histogram: 1 }, text: 'Bearish crossover (weakening)' },
  ])('MACD $name', ({ point, text }) => {
    expect(macdText([{ date: 'd', ...point }], technicals)).toBe(text);
  });

  it('without points or dossier text the MACD reads "—"', () => {
    expect(macdText([], {})).toBe('—');
  });
});
