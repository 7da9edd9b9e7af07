// Money and greeks in the user's number format. Kept apart from format.ts, which the first
// screen loads, so that only the pages that show these figures carry them.

import { getFormatterSettings } from './format';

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
  const current = getFormatterSettings();
  const n = digits(options.decimals, current.priceDecimals);
  const body = Math.abs(value).toLocaleString(current.numberFormat, {
    minimumFractionDigits: n,
    maximumFractionDigits: n,
  });
  // Zero is never "−$0": a figure that rounds to nothing shows no minus.
  const negative = value < 0 && shownSign(value, n) !== 0;
  const prefix = options.sign ? (negative ? MINUS : '+') : negative ? MINUS : '';
  return `${prefix}$${body}`;
}

/** Fixed decimals with "." as separator; "—" for no value. */
export function formatGreek(value: number | null | undefined, decimals?: number): string {
  if (!isNumber(value)) return EM_DASH;
  return value.toFixed(digits(decimals, getFormatterSettings().greekDecimals));
}

/** The side of zero a figure shows on once rounded to `decimals`: a loss of −0.004 is zero at 2. */
export function shownSign(value: number, decimals: number): -1 | 0 | 1 {
  const scale = 10 ** digits(decimals, 2);
  const rounded = Math.round(Math.abs(value) * scale);
  if (rounded === 0) return 0;
  return value < 0 ? -1 : 1;
}

export interface SignedMoneyOptions {
  /** Decimals always shown (default 2). */
  decimals?: number;
  /** At most this many decimals, so that float dust does not show (default `decimals`). */
  maxDecimals?: number;
}

/**
 * A figure won or lost, in en-US grouping: "+$1,234.50", "−$4,855.28", and "$0.00" for a
 * figure that shows as zero, which has neither sign; "—" for no value.
 */
export function signedMoney(value: number | null | undefined, options: SignedMoneyOptions = {}): string {
  if (!isNumber(value)) return EM_DASH;
  const min = digits(options.decimals, 2);
  const max = Math.max(min, digits(options.maxDecimals, min));
  const body = Math.abs(value).toLocaleString('en-US', { minimumFractionDigits: min, maximumFractionDigits: max });
  const sign = shownSign(value, max);
  return `${sign < 0 ? MINUS : sign > 0 ? '+' : ''}$${body}`;
}

/** The colour of a signed figure: positive, negative, or muted for one that shows as zero. */
export function signedColor(value: number | null | undefined, decimals = 2): string {
  if (!isNumber(value)) return 'var(--text-dim)';
  const sign = shownSign(value, decimals);
  return sign > 0 ? 'var(--color-positive)' : sign < 0 ? 'var(--color-negative)' : 'var(--text-muted)';
}

/** A strike is a contract term and shows exactly: "$112.50", "$100", "$2.125"; "—" for none. */
export function formatStrike(value: number | null | undefined): string {
  if (!isNumber(value)) return EM_DASH;
  const fractional = Math.round(value * 1000) % 1000 !== 0;
  return `$${value.toLocaleString('en-US', { minimumFractionDigits: fractional ? 2 : 0, maximumFractionDigits: 4 })}`;
}

/** A signed percentage: "+12.5%", "−3.0%", and "0.0%" for one that shows as zero. */
export function signedPercent(value: number, decimals = 1): string {
  const n = digits(decimals, 1);
  const sign = shownSign(value, n);
  return `${sign < 0 ? MINUS : sign > 0 ? '+' : ''}${Math.abs(value).toFixed(n)}%`;
}
