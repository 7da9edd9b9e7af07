// The realized P&L chart's rules: the points inside the range, the ticks, and where the line
// and fill turn from the positive to the negative colour.

import type { DateRange } from '../../app/selections/dateRange';
import { formatMonthDay } from '../../lib/format';
import type { HistoryPoint } from './types';

/** The curve's points within the range, dates compared as text, both ends included. */
export function pointsInRange(history: readonly HistoryPoint[] | null | undefined, range: DateRange): HistoryPoint[] {
  return (history ?? []).filter((p) => (!range.from || p.date >= range.from) && (!range.to || p.date <= range.to));
}

/** Month and day of a "YYYY-MM-DD" date, in the order of the user's date format ("MM/DD"). */
export const dateTick = (date: string): string => formatMonthDay(date.slice(0, 10));

export interface MoneyAxis {
  /** The drawn values with 0, where the fill meets its base. */
  domain: [number, number];
  /** Ticks on a 1, 2, 5 step, so that no two read alike in the axis's form. */
  ticks: number[];
  /** A tick's text: "$12K" on steps of a thousand and more, "$250" below. */
  label: (value: number) => string;
}

/** A tick in whole thousands ("$12K") or whole dollars ("$250"); a loss as "−$2K". */
function moneyTick(value: number, thousands: boolean): string {
  const sign = value < 0 ? '−' : '';
  const size = Math.abs(value);
  const text = thousands ? `${Math.round(size / 1000).toLocaleString('en-US')}K` : Math.round(size).toLocaleString('en-US');
  return text === '0' || text === '0K' ? '$0' : `${sign}$${text}`;
}

/**
 * The value axis: from the lowest to the highest of the values and 0, about four steps of
 * 1, 2 or 5 times a power of ten; a curve that stays under $1,000 gets dollar ticks.
 */
export function moneyAxis(values: readonly number[]): MoneyAxis {
  const lo = Math.min(0, ...values);
  const hi = Math.max(0, ...values);
  const rough = (hi - lo) / 4;
  let step = 1000;
  if (rough > 0) {
    const magnitude = 10 ** Math.floor(Math.log10(rough));
    step = Math.max(1, [1, 2, 5, 10].map((m) => m * magnitude).find((s) => s >= rough) ?? 10 * magnitude);
  }
  const ticks: number[] = [];
  for (let t = Math.ceil(lo / step) * step; t <= hi; t += step) ticks.push(t === 0 ? 0 : t);
  const thousands = step >= 1000;
  return { domain: [lo, hi], ticks, label: (v) => moneyTick(v, thousands) };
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
