import { describe, expect, it } from 'vitest';
import { kiloAxis, kiloTick } from './chartAxis';

describe('kiloAxis', () => {
  it.each([
    { name: 'under $1K at 0 decimals: the bars keep their height, the 0 tick alone', values: [180, 30], decimals: 0, labels: ['$0K'], top: 194.4 },
    { name: 'a deposit of $50K', values: [50000], decimals: 0, labels: ['$0K', '$20K', '$40K'], top: 54000 },
    { name: 'gains and losses span 0', values: [2600, -900], decimals: 0, labels: ['$0K', '$1K', '$2K'], top: 2808 },
    { name: 'hundreds at 1 decimal', values: [410, 90], decimals: 1, labels: ['$0.0K', '$0.1K', '$0.2K', '$0.3K', '$0.4K'], top: 442.8 },
    { name: 'no values', values: [], decimals: 1, labels: ['$0.0K'], top: 1 },
  ])('$name', ({ values, decimals, labels, top }) => {
    const axis = kiloAxis(values, decimals);
    expect(axis.ticks.map(kiloTick(decimals))).toEqual(labels);
    expect(axis.domain[1]).toBeCloseTo(top);
    expect(new Set(axis.ticks.map(kiloTick(decimals))).size).toBe(axis.ticks.length);
  });
});
