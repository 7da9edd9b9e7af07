// The realized P&L chart's rules: the points inside the range and where the line and fill turn
// from the positive to the negative colour (its axes are the shared ones of lib/chartAxes).

import type { DateRange } from '../../app/selections/dateRange';
import type { HistoryPoint } from './types';

/** The curve's points within the range, dates compared as text, both ends included. */
export function pointsInRange(history: readonly HistoryPoint[] | null | undefined, range: DateRange): HistoryPoint[] {
  return (history ?? []).filter((p) => (!range.from || p.date >= range.from) && (!range.to || p.date <= range.to));
}

/**
 * Where zero sits, as a fraction from the top of the drawn values: 0 when they are all at or
 * below 0, 1 when all at or above 0, else max / (max − min).
 */
export function zeroSplit(values: readonly number[]): number {
  if (values.length === 0) return 1;
  const max = Math.max(...values);
  const min = Math.min(...values);
  if (max <= 0) return 0;
  if (min >= 0) return 1;
  return max / (max - min);
}

export interface GradientStop {
  /** Fraction from the top. */
  offset: number;
  positive: boolean;
  opacity: number;
}

/**
 * The fill: 18% at the top and bottom edges, 3% at 60% of the way from the top to the split and
 * at 40% of the way from the split to the bottom, clear at the split; positive above, negative below.
 */
export function fillStops(split: number): GradientStop[] {
  return [
    { offset: 0, positive: true, opacity: 0.18 },
    { offset: split * 0.6, positive: true, opacity: 0.03 },
    { offset: split, positive: true, opacity: 0 },
    { offset: split, positive: false, opacity: 0 },
    { offset: split + (1 - split) * 0.4, positive: false, opacity: 0.03 },
    { offset: 1, positive: false, opacity: 0.18 },
  ];
}

/**
 * The quote of the day: days since the last day of the previous year (local time) modulo the
 * number of quotes, so it changes once a day.
 */
export function quoteIndex(now: Date, count: number): number {
  if (count <= 0) return 0;
  const today = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  const yearStart = Date.UTC(now.getFullYear(), 0, 0);
  return Math.round((today - yearStart) / 86400000) % count;
}
