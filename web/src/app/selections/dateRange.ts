// The date-range presets, computed from the local calendar date (never from UTC: east of
// UTC the first of a month at local midnight is still the previous day in UTC).

export const UPTO_PRESETS = [
  'today',
  'yesterday',
  'upto_last_week',
  'upto_last_month',
  'upto_last_quarter',
  'upto_last_year',
] as const;

export const WINDOW_PRESETS = [
  'ytd',
  'last_year',
  'qtd',
  'last_quarter',
  'mtd',
  'last_month',
  'wtd',
  'last_week',
] as const;

export type DatePreset = (typeof UPTO_PRESETS)[number] | (typeof WINDOW_PRESETS)[number] | 'custom';

export const DATE_PRESETS: readonly DatePreset[] = [...UPTO_PRESETS, ...WINDOW_PRESETS, 'custom'];

export interface DateRange {
  preset: DatePreset;
  from: string | null;
  to: string | null;
  label: string;
  /** false: everything up to `to` (an as-of cut-off); true: the window from `from` to `to`. */
  isWindow: boolean;
}

export const PRESET_LABELS: Readonly<Record<DatePreset, string>> = {
  today: 'Today',
  yesterday: 'Yesterday',
  upto_last_week: 'Up To Last Week',
  upto_last_month: 'Up To Last Month',
  upto_last_quarter: 'Up To Last Quarter',
  upto_last_year: 'Up To Last Year',
  ytd: 'YTD',
  last_year: 'Last Year',
  qtd: 'QTD',
  last_quarter: 'Last Quarter',
  mtd: 'MTD',
  last_month: 'Last Month',
  wtd: 'WTD',
  last_week: 'Last Week',
  custom: 'Custom',
};

export const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'] as const;

export function isDatePreset(value: unknown): value is DatePreset {
  return typeof value === 'string' && (DATE_PRESETS as readonly string[]).includes(value);
}

const pad = (n: number) => String(n).padStart(2, '0');

/** A local calendar date as YYYY-MM-DD. */
export function ymd(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** A local date from its parts; the month may run over or under (Date rolls it into the year). */
function day(year: number, month: number, dayOfMonth: number): Date {
  return new Date(year, month, dayOfMonth);
}

/** "Jan 5, '24" for 2024-01-05. */
export function shortDateLabel(isoDate: string): string {
  const [y, m, d] = isoDate.split('-').map(Number);
  if (y === undefined || m === undefined || d === undefined || !SHORT_MONTHS[m - 1]) return isoDate;
  return `${SHORT_MONTHS[m - 1]} ${d}, '${String(y).slice(-2)}`;
}

/** The range of a preset on a given local date (custom dates only for "custom"). */
export function computeDateRange(
  preset: DatePreset,
  today: Date,
  customFrom?: string | null,
  customTo?: string | null,
): DateRange {
  const label = PRESET_LABELS[preset];
  const y = today.getFullYear();
  const m = today.getMonth();
  const d = today.getDate();
  // Weeks begin on Monday: a Sunday (0) belongs to the week that began six days before.
  const monday = day(y, m, d - ((today.getDay() + 6) % 7));
  const quarterStart = m - (m % 3);
  const t = ymd(today);
  const upTo = (to: Date): DateRange => ({ preset, from: null, to: ymd(to), label, isWindow: false });
  const window = (from: Date, to: Date | string): DateRange => ({
    preset,
    from: ymd(from),
    to: typeof to === 'string' ? to : ymd(to),
    label,
    isWindow: true,
  });

  switch (preset) {
    case 'today':
      return { preset, from: null, to: null, label, isWindow: false };
    case 'yesterday':
      return upTo(day(y, m, d - 1));
    case 'upto_last_week':
      return upTo(day(monday.getFullYear(), monday.getMonth(), monday.getDate() - 1));
    case 'upto_last_month':
      return upTo(day(y, m, 0));
    case 'upto_last_quarter':
      return upTo(day(y, quarterStart, 0));
    case 'upto_last_year':
      return upTo(day(y - 1, 11, 31));
    case 'ytd':
      return window(day(y, 0, 1), t);
    case 'last_year':
      return window(day(y - 1, 0, 1), day(y - 1, 11, 31));
    case 'qtd':
      return window(day(y, quarterStart, 1), t);
    case 'last_quarter':
      return window(day(y, quarterStart - 3, 1), day(y, quarterStart, 0));
    case 'mtd':
      return window(day(y, m, 1), t);
    case 'last_month':
      return window(day(y, m - 1, 1), day(y, m, 0));
    case 'wtd':
      return window(monday, t);
    case 'last_week':
      return window(
        day(monday.getFullYear(), monday.getMonth(), monday.getDate() - 7),
        day(monday.getFullYear(), monday.getMonth(), monday.getDate() - 1),
      );
    case 'custom':
      if (customFrom && customTo) {
        return {
          preset,
          from: customFrom,
          to: customTo,
          label: `${shortDateLabel(customFrom)} – ${shortDateLabel(customTo)}`,
          isWindow: true,
        };
      }
      return { preset, from: null, to: null, label, isWindow: true };
  }
}
