import { describe, expect, it } from 'vitest';
import { computeDateRange } from '../../app/selections/dateRange';
import { dateTick, fillStops, moneyAxis, pointsInRange, quoteIndex, zeroSplit } from './chartRules';

describe('the chart', () => {
  it('keeps the points within the range, both ends included', () => {
    const history = ['2025-12-31', '2026-01-01', '2026-03-18', '2026-03-19'].map((date, i) => ({ date, cumulative: i }));
    const ytd = computeDateRange('ytd', new Date('2026-03-18T00:00:00'));
    expect(pointsInRange(history, ytd).map((p) => p.date)).toEqual(['2026-01-01', '2026-03-18']);
    expect(pointsInRange(history, computeDateRange('today', new Date('2026-03-18T00:00:00')))).toHaveLength(4);
  });

  it('ticks dates as MM/DD', () => {
    expect(dateTick('2026-03-05')).toBe('03/05');
  });

  it.each([
    { name: 'a curve under $1,000 ticks in dollars, several ticks apart', values: [0, 300, 845], domain: [0, 845], ticks: [0, 500], labels: ['$0', '$500'] },
    { name: 'a few hundred dollars step 100', values: [0, 120, 390], domain: [0, 390], ticks: [0, 100, 200, 300], labels: ['$0', '$100', '$200', '$300'] },
    { name: 'small losses read with their minus', values: [-640, 90], domain: [-640, 90], ticks: [-600, -400, -200, 0], labels: ['−$600', '−$400', '−$200', '$0'] },
    { name: 'a curve near 1,200 ticks on 500, in dollars', values: [0, 300, 1195], domain: [0, 1195], ticks: [0, 500, 1000], labels: ['$0', '$500', '$1,000'] },
    { name: 'larger spans step 2K, 5K, 10K in thousands', values: [0, 18000], domain: [0, 18000], ticks: [0, 5000, 10000, 15000], labels: ['$0', '$5K', '$10K', '$15K'] },
    { name: 'negative thousands reach below 0', values: [-3200, 900], domain: [-3200, 900], ticks: [-2000, 0], labels: ['−$2K', '$0'] },
    { name: 'a flat curve at 0 keeps one tick', values: [0, 0], domain: [0, 0], ticks: [0], labels: ['$0'] },
  ])('value axis: $name', ({ values, domain, ticks, labels }) => {
    const axis = moneyAxis(values);
    expect({ domain: axis.domain, ticks: axis.ticks }).toEqual({ domain, ticks });
    expect(axis.ticks.map(axis.label)).toEqual(labels);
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
