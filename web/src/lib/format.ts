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

const EM_DASH = '\u2014';
const MINUS = '\u2212';

/** A digit count that toFixed and Intl accept; anything else falls back. */
function digits(value: number | undefined, fallback: number): number {
  const n = value !== undefined && Number.isFinite(value) ? value : fallback;
  const safe = Number.isFinite(n) ? n : 0;
  return Math.min(20, Math.max(0, Math.trunc(safe)));
}

function isNumber(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export interface MoneyOptions {
  decimals?: number;
  sign?: boolean;
}

/** "$1,235", "−$1,235", "+$0" (with `sign`); "—" for no value. */
export function formatMoney(value: number | null | undefined, options: MoneyOptions = {}): string {
  if (!isNumber(value)) return EM_DASH;
  const n = digits(options.decimals, current.priceDecimals);
  const body = Math.abs(value).toLocaleString(current.numberFormat, {
    minimumFractionDigits: n,
    maximumFractionDigits: n,
  });
  const negative = value < 0;
  const prefix = options.sign ? (negative ? MINUS : '+') : negative ? MINUS : '';
  return `${prefix}$${body}`;
}

/** Fixed decimals with "." as separator; "—" for no value. */
export function formatGreek(value: number | null | undefined, decimals?: number): string {
  if (!isNumber(value)) return EM_DASH;
  return value.toFixed(digits(decimals, current.greekDecimals));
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

/** Badge colours of a position type. */
export function positionTypeStyle(type: string | null | undefined): BadgeStyle {
  switch (type) {
    case 'put':
      return { background: tint('var(--accent)', 15), color: 'var(--accent-lit)' };
    case 'shares':
      return { background: tint('var(--color-warning)', 15), color: 'var(--color-warning)' };
    case 'covered_call':
      return { background: tint('var(--color-positive)', 15), color: 'var(--color-positive-soft)' };
    default:
      return { background: 'var(--bg-elevated)', color: 'var(--text-dim)' };
  }
}

/** Text colour of a trade action: sells green, buys red. */
export function actionColor(action: string | null | undefined): string {
  switch (action) {
    case 'STO':
    case 'STC':
    case 'Sell':
      return 'var(--color-positive)';
    case 'BTC':
    case 'BTO':
    case 'Buy':
      return 'var(--color-negative)';
    default:
      return 'var(--text-body)';
  }
}
