// @vitest-environment node
import { afterEach, describe, expect, it } from 'vitest';
import { dateAxisTick, moneyAxis } from './chartAxes';
import { DEFAULT_FORMATTER_SETTINGS, setFormatterSettings, type DateFormat } from './format';

describe('money axis', () => {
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
    { name: 'bars under $1,000 with headroom read in dollars', values: [180, 30], headroom: 1.08, labels: ['$0', '$50', '$100', '$150'] },
    { name: 'hundreds in dollars, never "$0.2K"', values: [410, 90], headroom: 1.08, labels: ['$0', '$200', '$400'] },
    { name: 'a loss month and a gain month', values: [-420, 260], headroom: 1.08, labels: ['−$400', '−$200', '$0', '$200'] },
    { name: 'gains and losses span 0', values: [2600, -900], headroom: 1.08, labels: ['$0', '$1K', '$2K'] },
    { name: 'a deposit of $50K in thousands', values: [50000], headroom: 1.08, labels: ['$0', '$20K', '$40K'] },
    { name: 'no values keep the 0 tick', values: [], headroom: 1.08, labels: ['$0'] },
  ])('bars: $name', ({ values, headroom, labels }) => {
    const axis = moneyAxis(values, headroom);
    const texts = axis.ticks.map(axis.label);
    expect(texts).toEqual(labels);
    expect(new Set(texts).size).toBe(texts.length);
    expect(axis.domain[1]).toBeCloseTo(Math.max(0, ...values) * headroom);
  });
});

describe('date axis', () => {
  afterEach(() => setFormatterSettings(DEFAULT_FORMATTER_SETTINGS));

  it.each<{ name: string; dates: string[]; format: DateFormat; tick: string; text: string }>([
    { name: 'within a year: month and day', dates: ['2026-01-02', '2026-12-31'], format: 'MM/DD/YYYY', tick: '2026-03-05', text: '03/05' },
    { name: 'exactly a year: still month and day', dates: ['2025-03-05', '2026-03-05'], format: 'MM/DD/YYYY', tick: '2025-06-27', text: '06/27' },
    { name: 'eighteen months: with the year', dates: ['2025-06-27', '2026-12-15'], format: 'MM/DD/YYYY', tick: '2025-06-27', text: '06/27/25' },
    { name: 'over a year, day first', dates: ['2025-06-27', '2026-12-15'], format: 'DD/MM/YYYY', tick: '2026-12-15', text: '15/12/26' },
    { name: 'over a year, ISO', dates: ['2025-06-27', '2026-12-15'], format: 'YYYY-MM-DD', tick: '2026-12-15', text: '2026-12-15' },
    { name: 'within a year, ISO', dates: ['2026-06-27'], format: 'YYYY-MM-DD', tick: '2026-06-27', text: '06-27' },
    { name: 'no dates', dates: [], format: 'MM/DD/YYYY', tick: '2026-06-27', text: '06/27' },
  ])('$name', ({ dates, format, tick, text }) => {
    setFormatterSettings({ dateFormat: format });
    expect(dateAxisTick(dates)(tick)).toBe(text);
  });
});
