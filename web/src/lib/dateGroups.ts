// Date groupings of table rows (days, weeks from Monday, months, years) in local time.

import { SHORT_MONTHS, ymd } from '../app/selections/dateRange';
import { MONTH_NAMES } from '../widgets/calendar';

export type DateGroupMode = 'day' | 'week' | 'month' | 'year';

export interface DateGroup {
  /** Sorts newest first when compared descending; "zzz" for rows without a date. */
  key: string;
  label: string;
}

export const UNKNOWN_DATE_GROUP: DateGroup = { key: 'zzz', label: 'Unknown' };


const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;
/** Exactly midnight UTC (a time without a zone is UTC): how imports without a time of day store their date. */
const UTC_MIDNIGHT = /^(\d{4})-(\d{2})-(\d{2})[T ]00:00(?::00(?:\.0+)?)?(?:Z|[+-]00:?00)?$/;

/**
 * The local calendar day a timestamp falls on, or null when it is not one. A date without a
 * time and a time of exactly midnight UTC are date-only rows: they keep their own date, which
 * local time would put on the day before west of UTC. A time without a zone is UTC, as the
 * sidecar writes its own times.
 */
export function localDayOf(timestamp: string | null | undefined): Date | null {
  const text = (timestamp ?? '').trim();
  if (text === '') return null;
  const dateOnly = DATE_ONLY.exec(text) ?? UTC_MIDNIGHT.exec(text);
  if (dateOnly) {
    const [, y, m, d] = dateOnly.map(Number) as [number, number, number, number];
    const day = new Date(y, m - 1, d);
    return day.getMonth() === m - 1 ? day : null;
  }
  let iso = text.replace(' ', 'T');
  if (!/(?:Z|[+-]\d{2}:?\d{2})$/.test(iso)) iso += 'Z';
  const ms = Date.parse(iso);
  if (!Number.isFinite(ms)) return null;
  const t = new Date(ms);
  return new Date(t.getFullYear(), t.getMonth(), t.getDate());
}

/** "Mar 5, 2025". */
export function shortDate(day: Date): string {
  return `${SHORT_MONTHS[day.getMonth()]} ${day.getDate()}, ${day.getFullYear()}`;
}

/** The Monday that begins the week of a day; a Sunday belongs to the week before. */
export function mondayOf(day: Date): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate() - ((day.getDay() + 6) % 7));
}

/** The label of a week's group: "Week of " and its Monday. */
export function weekLabel(day: Date): string {
  return `Week of ${shortDate(mondayOf(day))}`;
}

/** The group of a timestamp in a mode; "Unknown" (key "zzz") without a readable one. */
export function dateGroupOf(timestamp: string | null | undefined, mode: DateGroupMode): DateGroup {
  const day = localDayOf(timestamp);
  if (!day) return UNKNOWN_DATE_GROUP;
  switch (mode) {
    case 'day':
      return { key: ymd(day), label: shortDate(day) };
    case 'week': {
      const monday = mondayOf(day);
      return { key: ymd(monday), label: `Week of ${shortDate(monday)}` };
    }
    case 'month':
      return { key: ymd(day).slice(0, 7), label: `${MONTH_NAMES[day.getMonth()]} ${day.getFullYear()}` };
    case 'year':
      return { key: String(day.getFullYear()), label: String(day.getFullYear()) };
  }
}

/** The date mode of a stored grouping value ("date_week" → "week"), or null for the others. */
export function dateModeOf(groupBy: string): DateGroupMode | null {
  switch (groupBy) {
    case 'date_day':
      return 'day';
    case 'date_week':
      return 'week';
    case 'date_month':
      return 'month';
    case 'date_year':
      return 'year';
    default:
      return null;
  }
}
