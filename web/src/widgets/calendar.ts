// The date-range calendar's rules: the month grid and what a press does to the selection.

import { SHORT_MONTHS, ymd } from '../app/selections/dateRange';

export const MONTH_NAMES = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
] as const;

export const WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'] as const;

export type Phase = 'start' | 'end';

export interface Selection {
  start: string | null;
  end: string | null;
  phase: Phase;
}

export interface Month {
  year: number;
  /** 0 for January. */
  month: number;
}

const ISO = /^\d{4}-\d{2}-\d{2}$/;

function validDate(text: string | null | undefined): string | null {
  return text && ISO.test(text) ? text : null;
}

/** Start and end from the properties; choosing the end first when only a start is given. */
export function initialSelection(from: string | null | undefined, to: string | null | undefined): Selection {
  const start = validDate(from);
  const end = start ? validDate(to) : null;
  return { start, end, phase: start && !end ? 'end' : 'start' };
}

/** The month of the start date, else the month of `today`. */
export function initialMonth(from: string | null | undefined, today: Date): Month {
  const start = validDate(from);
  if (start) return { year: Number(start.slice(0, 4)), month: Number(start.slice(5, 7)) - 1 };
  return { year: today.getFullYear(), month: today.getMonth() };
}

export function stepMonth({ year, month }: Month, delta: number): Month {
  const total = year * 12 + month + delta;
  return { year: Math.floor(total / 12), month: ((total % 12) + 12) % 12 };
}

export function monthTitle({ year, month }: Month): string {
  return `${MONTH_NAMES[month]} ${year}`;
}

/** The grid's weeks start on Sunday: the blank cells before the first day, then the dates. */
export function monthCells({ year, month }: Month): { blanks: number; days: string[] } {
  const blanks = new Date(year, month, 1).getDay();
  const count = new Date(year, month + 1, 0).getDate();
  const days = Array.from({ length: count }, (_, i) => ymd(new Date(year, month, i + 1)));
  return { blanks, days };
}

/** "Jan 5" for a chip, "—" without a date. */
export function chipLabel(date: string | null): string {
  if (!date) return '\u2014';
  const month = SHORT_MONTHS[Number(date.slice(5, 7)) - 1];
  return `${month} ${Number(date.slice(8, 10))}`;
}

/** A press on a day: the first press sets the start, the second the end (in either order). */
export function pressDay(sel: Selection, date: string): Selection {
  if (sel.phase === 'start' || !sel.start) return { start: date, end: null, phase: 'end' };
  if (date < sel.start) return { start: date, end: sel.start, phase: 'start' };
  return { start: sel.start, end: date, phase: 'start' };
}

/** START clears both dates; END, once a start exists, clears the end. */
export function pressChip(sel: Selection, chip: Phase): Selection {
  if (chip === 'start') return { start: null, end: null, phase: 'start' };
  return sel.start ? { start: sel.start, end: null, phase: 'end' } : sel;
}

export type DayLook = 'edge' | 'preview-edge' | 'inside' | 'preview-inside' | 'none';

/** How a day cell is filled, given the selection and the day under the pointer. */
export function dayLook(date: string, sel: Selection, hover: string | null): DayLook {
  if (date === sel.start || date === sel.end) return 'edge';
  const start = sel.start;
  if (sel.phase === 'end' && start !== null && hover !== null && hover >= start) {
    if (date === hover) return 'preview-edge';
    if (date > start && date < hover) return 'preview-inside';
    return 'none';
  }
  if (start !== null && sel.end !== null && date > start && date < sel.end) return 'inside';
  return 'none';
}
