// The axes every chart shares: money ticks that read in dollars or whole thousands, and date
// ticks that carry the year once a chart spans more than one.

import { formatMonthDay, formatMonthDayYear } from './format';

export interface MoneyAxis {
  /** The drawn values with 0, where the fill or the bars meet their base. */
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
 * The value axis: from the lowest to the highest of the values and 0 (widened by `headroom`,
 * room above the highest bar and below the lowest), about four steps of 1, 2 or 5 times a
 * power of ten; values that stay under $1,000 get dollar ticks.
 */
export function moneyAxis(values: readonly number[], headroom = 1): MoneyAxis {
  const finite = values.filter((v) => Number.isFinite(v));
  const lo = Math.min(0, ...finite) * headroom + 0;
  const hi = Math.max(0, ...finite) * headroom + 0;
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

const DAY_MS = 86400000;

/**
 * The tick text of a date axis over `dates` ("YYYY-MM-DD"): month and day in the user's date
 * format, with the year as well once the first and last date lie more than a year apart.
 */
export function dateAxisTick(dates: readonly string[]): (date: string) => string {
  const times = dates.map((d) => Date.parse(`${d.slice(0, 10)}T00:00:00Z`)).filter((t) => Number.isFinite(t));
  const span = times.length ? Math.max(...times) - Math.min(...times) : 0;
  const withYear = span > 365 * DAY_MS;
  return (date: string) => (withYear ? formatMonthDayYear(date.slice(0, 10)) : formatMonthDay(date.slice(0, 10)));
}
