// Numbers, dates and times in the user's chosen format. The settings provider replaces the
// formatter settings whenever the settings change.

export type DateFormat = 'MM/DD/YYYY' | 'DD/MM/YYYY' | 'YYYY-MM-DD';
export type NumberLocale = 'en-US' | 'de-DE';

export interface FormatterSettings {
  dateFormat: DateFormat;
  priceDecimals: number;
  greekDecimals: number;
  numberFormat: NumberLocale;
}

export const DEFAULT_FORMATTER_SETTINGS: FormatterSettings = {
  dateFormat: 'MM/DD/YYYY',
  priceDecimals: 0,
  greekDecimals: 1,
  numberFormat: 'en-US',
};

let current: FormatterSettings = { ...DEFAULT_FORMATTER_SETTINGS };

export function setFormatterSettings(next: Partial<FormatterSettings>): void {
  current = { ...current, ...next };
}

export function getFormatterSettings(): FormatterSettings {
  return current;
}

/** The date part of an ISO text. */
export function dateOnly(iso: string | null | undefined): string {
  return (iso ?? '').slice(0, 10);
}

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A "YYYY-MM-DD" date in the user's date format; other text comes back unchanged. */
export function formatDate(ymd: string | null | undefined): string {
  const text = ymd ?? '';
  const m = ISO_DATE.exec(text);
  if (!m) return text;
  const [, y, mo, d] = m;
  switch (current.dateFormat) {
    case 'MM/DD/YYYY':
      return `${mo}/${d}/${y}`;
    case 'DD/MM/YYYY':
      return `${d}/${mo}/${y}`;
    default:
      return text;
  }
}

/** The date of an ISO date or time in the user's date format; `none` when there is no date. */
export function formatDay(iso: string | null | undefined, none = '\u2014'): string {
  const day = dateOnly(iso);
  return day ? formatDate(day) : none;
}

/** Month and day of a "YYYY-MM-DD" date in the order of the user's date format (chart ticks). */
export function formatMonthDay(ymd: string | null | undefined): string {
  const m = ISO_DATE.exec(ymd ?? '');
  if (!m) return ymd ?? '';
  const [, , mo, d] = m;
  switch (current.dateFormat) {
    case 'DD/MM/YYYY':
      return `${d}/${mo}`;
    case 'YYYY-MM-DD':
      return `${mo}-${d}`;
    default:
      return `${mo}/${d}`;
  }
}

/** A "YYYY-MM-DD" date with a two-digit year, in the user's date format (ticks of a chart over years). */
export function formatMonthDayYear(ymd: string | null | undefined): string {
  const m = ISO_DATE.exec(ymd ?? '');
  if (!m) return ymd ?? '';
  const [, y, mo, d] = m;
  switch (current.dateFormat) {
    case 'DD/MM/YYYY':
      return `${d}/${mo}/${y!.slice(2)}`;
    case 'YYYY-MM-DD':
      return `${y}-${mo}-${d}`;
    default:
      return `${mo}/${d}/${y!.slice(2)}`;
  }
}

/** "just now", "5m ago", "3h ago", "2d ago", else the date. A time without "T" is UTC. */
export function formatTimeAgo(timestamp: string | null | undefined, now: number = Date.now()): string {
  if (!timestamp) return '';
  const iso = timestamp.includes('T') ? timestamp : `${timestamp.replace(' ', 'T')}Z`;
  const seconds = (now - Date.parse(iso)) / 1000;
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  if (seconds < 604800) return `${Math.floor(seconds / 86400)}d ago`;
  return formatDate(dateOnly(timestamp));
}

/** "42s" or "3m 5s". */
export function formatElapsed(seconds: number): string {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  if (total < 60) return `${total}s`;
  return `${Math.floor(total / 60)}m ${total % 60}s`;
}

/** Remaining time of a job from the fraction done and the time so far: "~30s", "~4m", "done". */
export function formatEta(fraction: number, elapsedSeconds: number, fallback: string): string {
  if (!Number.isFinite(fraction) || !Number.isFinite(elapsedSeconds)) return fallback;
  if (fraction <= 0.01 || elapsedSeconds <= 0) return fallback;
  if (fraction >= 1) return 'done';
  const remaining = Math.max(0, elapsedSeconds / fraction - elapsedSeconds);
  if (remaining < 60) return `~${Math.floor(remaining)}s`;
  return `~${Math.floor(remaining / 60)}m`;
}

export interface BadgeStyle {
  background: string;
  color: string;
}

/** A tint of a colour (a hex value or a `var(...)`) at `percent` on transparent. */
export function tint(color: string, percent: number): string {
  return `color-mix(in srgb, ${color} ${percent}%, transparent)`;
}
