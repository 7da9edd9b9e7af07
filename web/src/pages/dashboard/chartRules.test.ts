// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { computeDateRange } from '../../app/selections/dateRange';
import { fillStops, pointsInRange, quoteIndex, zeroSplit } from './chartRules';

describe('the chart', () => {
  it('keeps the points within the range, both ends included', () => {
    const history = ['2025-12-31', '2026-01-01', '2026-03-18', '2026-03-19'].map((date, i) => ({ date, cumulative: i }));
    const ytd = computeDateRange('ytd', new Date('2026-03-18T00:00:00'));
    expect(pointsInRange(history, ytd).map((p) => p.date)).toEqual(['2026-01-01', '2026-03-18']);
    expect(pointsInRange(history, computeDateRange('today', new Date('2026-03-18T00:00:00')))).toHaveLength(4);
  });

  it.each([
    { name: 'all at or below 0: negative throughout', values: [-5, 0, -1], split: 0 },
    { name: 'all at or above 0: positive throughout', values: [0, 3, 9], split: 1 },
    { name: 'both signs: max / (max − min) from the top', values: [-100, 300], split: 0.75 },
  ])('zero split: $name', ({ values, split }) => {
    expect(zeroSplit(values)).toBe(split);
  });

  it('fades the fill to clear at the split from 18% at both edges', () => {
    expect(fillStops(0.5)).toEqual([
      { offset: 0, positive: true, opacity: 0.18 },
      { offset: 0.3, positive: true, opacity: 0.03 },
      { offset: 0.5, positive: true, opacity: 0 },
      { offset: 0.5, positive: false, opacity: 0 },
      { offset: 0.7, positive: false, opacity: 0.03 },
      { offset: 1, positive: false, opacity: 0.18 },
    ]);
  });
});

describe('the quote of the day', () => {
  it.each([
    { name: '1 January is day 1', date: new Date(2026, 0, 1, 0, 30), index: 1 },
    { name: 'day 15 wraps to the first quote', date: new Date(2026, 0, 15, 23, 59), index: 0 },
    { name: 'a day after a clock change counts whole days', date: new Date(2026, 2, 30, 12), index: 89 % 15 },
    { name: '31 December of a leap year', date: new Date(2024, 11, 31, 8), index: 366 % 15 },
  ])('$name', ({ date, index }) => {
    expect(quoteIndex(date, 15)).toBe(index);
  });
});
