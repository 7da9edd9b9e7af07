// The month grid of the Calendar page: local dates, weeks from Sunday, the day and week
// totals, the markers and the links into the Trades page.

import { ymd } from '../app/selections/dateRange';
import { shortDate } from './dateGroups';
import { signedMoney } from './numberFormat';

/** A local calendar date as YYYY-MM-DD, from its year, month and day (never through UTC). */
export const localDateKey = ymd;

export const WEEKDAY_HEADERS = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'] as const;

export interface GridDay {
  date: string;
  day: number;
  inMonth: boolean;
}

/** The weeks of a month (0-based), Sunday first, padded with the days around it to whole weeks. */
export function monthGrid(year: number, month: number): GridDay[][] {
  const lead = new Date(year, month, 1).getDay();
  const count = new Date(year, month + 1, 0).getDate();
  const cells = Math.ceil((lead + count) / 7) * 7;
  const rows: GridDay[][] = [];
  for (let i = 0; i < cells; i++) {
    const d = new Date(year, month, 1 - lead + i);
    if (i % 7 === 0) rows.push([]);
    rows[rows.length - 1]!.push({ date: localDateKey(d), day: d.getDate(), inMonth: d.getMonth() === month });
  }
  return rows;
}

export interface DailyPnl {
  date: string;
  pnl: number;
  trade_count: number;
}

export interface WeekTotals {
  pnl: number;
  trades: number;
  days: number;
}

/** A row's totals over its days of the shown month. */
export function weekTotals(row: readonly GridDay[], daily: ReadonlyMap<string, DailyPnl>): WeekTotals {
  const out = { pnl: 0, trades: 0, days: 0 };
  for (const d of row) {
    const entry = d.inMonth ? daily.get(d.date) : undefined;
    if (!entry || !(entry.trade_count > 0)) continue;
    out.pnl += entry.pnl;
    out.trades += entry.trade_count;
    out.days += 1;
  }
  return out;
}

/** The month's P&L and its days with trades, from the answer's dates of that month. */
export function monthTotals(answer: readonly DailyPnl[], year: number, month: number): { pnl: number; tradedDays: number } {
  const prefix = localDateKey(new Date(year, month, 1)).slice(0, 7);
  let pnl = 0;
  let tradedDays = 0;
  for (const d of answer) {
    if (!d.date.startsWith(prefix)) continue;
    pnl += Number.isFinite(d.pnl) ? d.pnl : 0;
    if (d.trade_count > 0) tradedDays += 1;
  }
  return { pnl, tradedDays };
}

/** "+$1,234.50" or "−$3.00": exactly 2 decimals. */
export const formatSignedPnl = (value: number): string => signedMoney(value);

const dayAtNoon = (date: string) => {
  const [y, m, d] = date.split('-').map(Number) as [number, number, number];
  return new Date(y, m - 1, d, 12);
};

/** What a day's trade link stores for the Trades page: grouped by day, only that day open. */
export function dayLink(date: string): { groupBy: string; expanded: string[] } {
  return { groupBy: 'date_day', expanded: [shortDate(dayAtNoon(date))] };
}

/**
 * What a week's link stores: grouped by day, with the days of the row open that its weekly
 * cell counts (those of the shown month). The row runs Sunday to Saturday while a Trades week
 * runs Monday to Sunday, so a week group would miss the row's Sunday and hold the next one.
 */
export function weekLink(row: readonly GridDay[]): { groupBy: string; expanded: string[] } {
  return { groupBy: 'date_day', expanded: row.filter((d) => d.inMonth).map((d) => dayLink(d.date).expanded[0]!) };
}

export interface CalendarMarkers {
  earnings: Map<string, string[]>;
  exDividends: Map<string, string[]>;
  expiries: Map<string, string[]>;
}

interface OpenPosition {
  underlying_symbol?: string | null;
  expiration_date?: string | null;
  status?: string | null;
}

function push(map: Map<string, string[]>, date: string, symbol: string) {
  const list = map.get(date);
  if (list) list.push(symbol);
  else map.set(date, [symbol]);
}

/**
 * Markers by date: earnings of names held in an open position, every ex-dividend date, and
 * one expiry per open position with an expiry (two contracts on a name count twice).
 */
export function calendarMarkers(
  earnings: ReadonlyArray<{ symbol?: string | null; earnings_date?: string | null }>,
  dividends: ReadonlyArray<{ symbol?: string | null; ex_date?: string | null }>,
  positions: readonly OpenPosition[],
): CalendarMarkers {
  const open = positions.filter((p) => !p.status || p.status === 'open');
  const held = new Set(open.map((p) => p.underlying_symbol).filter((s): s is string => !!s));
  const out: CalendarMarkers = { earnings: new Map(), exDividends: new Map(), expiries: new Map() };
  for (const e of earnings) {
    if (e.symbol && e.earnings_date && held.has(e.symbol)) push(out.earnings, e.earnings_date.slice(0, 10), e.symbol);
  }
  for (const d of dividends) if (d.symbol && d.ex_date) push(out.exDividends, d.ex_date.slice(0, 10), d.symbol);
  for (const p of open) if (p.underlying_symbol && p.expiration_date) push(out.expiries, p.expiration_date.slice(0, 10), p.underlying_symbol);
  return out;
}

export interface RangeSeen {
  preset: string;
  from: string | null;
  to: string | null;
}

/** The month to jump to when the range changed to one that is not "today": its start's, else its end's. */
export function jumpForRange(last: RangeSeen | null, next: RangeSeen): { year: number; month: number } | null {
  if (last && last.preset === next.preset && last.from === next.from && last.to === next.to) return null;
  if (last === null || next.preset === 'today') return null;
  const date = next.from ?? next.to;
  if (!date) return null;
  const [y, m] = date.split('-').map(Number) as [number, number];
  return { year: y, month: m - 1 };
}
