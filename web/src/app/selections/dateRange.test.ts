// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { computeDateRange, type DatePreset } from './dateRange';

/** A local date; the tests run in a zone east of UTC (see the test setup). */
const on = (y: number, m: number, d: number) => new Date(y, m - 1, d, 0, 30);

describe('date-range presets', () => {
  it('runs in a zone east of UTC, where UTC dates fall on the previous day', () => {
    expect(new Date(2024, 0, 1).getTimezoneOffset()).toBeLessThan(0);
  });

  type Row = [preset: DatePreset, today: Date, from: string | null, to: string | null, isWindow: boolean];
  const wed = on(2024, 5, 15); // Wednesday 15 May 2024
  const sun = on(2024, 5, 19); // Sunday 19 May 2024
  const jan = on(2025, 1, 10); // Friday 10 January 2025
  const rows: Row[] = [
    ['today', wed, null, null, false],
    ['yesterday', wed, null, '2024-05-14', false],
    ['upto_last_week', wed, null, '2024-05-12', false],
    ['upto_last_month', wed, null, '2024-04-30', false],
    ['upto_last_quarter', wed, null, '2024-03-31', false],
    ['upto_last_year', wed, null, '2023-12-31', false],
    ['ytd', wed, '2024-01-01', '2024-05-15', true],
    ['last_year', wed, '2023-01-01', '2023-12-31', true],
    ['qtd', wed, '2024-04-01', '2024-05-15', true],
    ['last_quarter', wed, '2024-01-01', '2024-03-31', true],
    ['mtd', wed, '2024-05-01', '2024-05-15', true],
    ['last_month', wed, '2024-04-01', '2024-04-30', true],
    ['wtd', wed, '2024-05-13', '2024-05-15', true],
    ['last_week', wed, '2024-05-06', '2024-05-12', true],
    // A Sunday belongs to the week that began six days before it.
    ['wtd', sun, '2024-05-13', '2024-05-19', true],
    ['upto_last_week', sun, null, '2024-05-12', false],
    ['last_week', sun, '2024-05-06', '2024-05-12', true],
    // January reaches back into last year.
    ['upto_last_month', jan, null, '2024-12-31', false],
    ['last_month', jan, '2024-12-01', '2024-12-31', true],
    ['last_quarter', jan, '2024-10-01', '2024-12-31', true],
    ['upto_last_quarter', jan, null, '2024-12-31', false],
    ['wtd', jan, '2025-01-06', '2025-01-10', true],
    ['last_week', on(2025, 1, 1), '2024-12-23', '2024-12-29', true],
    ['yesterday', on(2024, 3, 1), null, '2024-02-29', false],
  ];

  it.each(rows)('%s on %s', (preset, today, from, to, isWindow) => {
    const r = computeDateRange(preset, today);
    expect([r.from, r.to, r.isWindow]).toEqual([from, to, isWindow]);
  });

  it.each<[DatePreset, string]>([
    ['today', 'Today'],
    ['upto_last_quarter', 'Up To Last Quarter'],
    ['qtd', 'QTD'],
    ['last_week', 'Last Week'],
  ])('%s is labelled %s', (preset, label) => {
    expect(computeDateRange(preset, on(2024, 5, 15)).label).toBe(label);
  });

  it('labels a custom range by its two dates', () => {
    const r = computeDateRange('custom', on(2024, 5, 15), '2024-01-05', '2024-02-29');
    expect(r).toEqual({ preset: 'custom', from: '2024-01-05', to: '2024-02-29', label: "Jan 5, '24 – Feb 29, '24", isWindow: true });
  });

  it('shows "Custom" until both dates are chosen', () => {
    const r = computeDateRange('custom', on(2024, 5, 15), '2024-01-05', null);
    expect([r.label, r.from, r.to, r.isWindow]).toEqual(['Custom', null, null, true]);
  });
});
