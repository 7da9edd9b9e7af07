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
  const negative = value < 0;
  const prefix = options.sign ? (negative ? MINUS : '+') : negative ? MINUS : '';
  return `${prefix}$${body}`;
}

/** Fixed decimals with "." as separator; "—" for no value. */
export function formatGreek(value: number | null | undefined, decimals?: number): string {
  if (!isNumber(value)) return EM_DASH;
  return value.toFixed(digits(decimals, getFormatterSettings().greekDecimals));
}
