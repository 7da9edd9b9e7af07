// The cash side of an account on the Performance page: category colours and filters, the
// chart's series, the texts of the reasons the sidecar gives for having no figures.

import type { CSSProperties } from 'react';
import { withAlpha } from './cssVar';
import { getFormatterSettings } from './format';
import { formatMoney, shownSign } from './numberFormat';
import { signedAmount } from './positionsView';

export const CASH_CATEGORY_COLORS: Readonly<Record<string, string>> = {
  deposit: '#22c55e',
  withdrawal: '#ef4444',
  transfer: '#16a34a',
  dividend: '#818cf8',
  interest: '#14b8a6',
  fee: '#f97316',
  adjustment: '#9090c0',
  other: '#9090c0',
};
const OTHER_COLOR = '#9090c0';

export const cashCategoryColor = (category: string | null | undefined): string =>
  (category && Object.hasOwn(CASH_CATEGORY_COLORS, category) ? CASH_CATEGORY_COLORS[category] : undefined) ?? OTHER_COLOR;

/** "Deposit", "Money Movement": the first letter of every word in capitals. */
export function capitalizeWords(text: string): string {
  return text.replace(/(^|[\s_-])(\p{L})/gu, (_m, lead: string, ch: string) => lead + ch.toUpperCase());
}

/** A category's badge: text in its colour on a faint tint of it, with a light border. */
export function cashCategoryBadgeStyle(category: string | null | undefined): CSSProperties {
  const color = cashCategoryColor(category);
  return { color, background: withAlpha(color, '1a'), border: `1px solid ${withAlpha(color, '33')}` };
}

export const CASH_CATEGORY_FILTERS: ReadonlyArray<{ category: string | null; label: string }> = [
  { category: null, label: 'All' },
  { category: 'deposit', label: 'Deposits' },
  { category: 'withdrawal', label: 'Withdrawals' },
  { category: 'dividend', label: 'Dividends' },
  { category: 'interest', label: 'Interest' },
  { category: 'fee', label: 'Fees' },
  { category: 'transfer', label: 'Transfers' },
];

export interface CashMonth {
  month: string;
  deposits?: number;
  transfers_in?: number;
  dividends?: number;
  interest_earned?: number;
  withdrawals?: number;
  transfers_out?: number;
  fees?: number;
  interest_paid?: number;
}

export type CashSeriesKey = Exclude<keyof CashMonth, 'month'>;

export const CASH_FLOW_SERIES: ReadonlyArray<{ key: CashSeriesKey; stack: 'up' | 'down'; color: string; label: string }> = [
  { key: 'deposits', stack: 'up', color: '#22c55e', label: 'Deposits' },
  { key: 'transfers_in', stack: 'up', color: '#16a34a', label: 'Transfers in' },
  { key: 'dividends', stack: 'up', color: '#818cf8', label: 'Dividends' },
  { key: 'interest_earned', stack: 'up', color: '#14b8a6', label: 'Int earned' },
  { key: 'withdrawals', stack: 'down', color: '#ef4444', label: 'Withdrawals' },
  { key: 'transfers_out', stack: 'down', color: '#dc2626', label: 'Transfers out' },
  { key: 'fees', stack: 'down', color: '#f97316', label: 'Account fees' },
  { key: 'interest_paid', stack: 'down', color: '#fb7185', label: 'Int paid' },
];

/** The lines of a month's tooltip: every series whose value is not 0. */
export function cashMonthEntries(month: CashMonth): Array<{ label: string; color: string; value: number; text: string }> {
  return CASH_FLOW_SERIES.flatMap((s) => {
    const v = month[s.key];
    if (typeof v !== 'number' || !Number.isFinite(v) || v === 0) return [];
    return [{ label: s.label, color: s.color, value: v, text: signedAmount(v) }];
  });
}

/** "$0.00" for a figure that shows as 0 (float dust included); else "+" or "−" and the money in the user's format. */
export function formatSignedMoney(v: number): string {
  if (shownSign(v, getFormatterSettings().priceDecimals) === 0) return '$0.00';
  return `${v > 0 ? '+' : '\u2212'}${formatMoney(Math.abs(v))}`;
}

export const CASH_REASON_MESSAGES: Readonly<Record<string, string>> = {
  no_account: 'No tracked account selected.',
  manual_portfolio: "Cash flow tracking isn't available for manual portfolios.",
  non_tastytrade: 'Cash flow data is currently only available for TastyTrade-synced accounts.',
  no_data: 'No cash movements recorded yet. Deposits, dividends, interest, and fees will appear here after your next sync.',
};

export const TRUE_RETURN_TIP_INCOMPLETE =
  'Modified Dietz return: organic P&L (excluding deposits/withdrawals) divided by capital weighted by time in the account. Note: range starts before the first NLV snapshot — starting balance assumed $0.';
export const TRUE_RETURN_TIP =
  'Modified Dietz return: organic P&L (excluding deposits/withdrawals) divided by capital weighted by the time it was in the account. Separates investing skill from contributions.';
