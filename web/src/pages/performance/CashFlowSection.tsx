import { useCallback } from 'react';
import { api } from '../../api/api';
import { usePolling } from '../../api/polling';
import {
  CASH_REASON_MESSAGES,
  formatSignedMoney,
  TRUE_RETURN_TIP,
  TRUE_RETURN_TIP_INCOMPLETE,
  type CashMonth,
} from '../../lib/cashFlow';
import { formatMoney, shownSign } from '../../lib/numberFormat';
import { CashFlowChart } from './CashFlowChart';
import { CashTransactionsCard } from './CashTransactionsCard';
import { Panel } from './Panel';
import { PerformanceMetricCard } from './PerformanceMetricCard';

export interface CashSummary {
  reason: string;
  row_count: number;
  totals: {
    net_external: number;
    net_organic: number;
    dividends: number;
    interest_earned: number;
    interest_paid: number;
    fees: number;
  };
  true_return: { organic_return_pct?: number | null; organic_pnl?: number | null; method?: string | null } | null;
}

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const bySign = (v: number) => (v >= 0 ? 'var(--color-positive)' : 'var(--color-negative)');

function SummaryCards({ s }: { s: CashSummary }) {
  const t = s.totals;
  const interest = t.interest_earned + t.interest_paid;
  const tr = s.true_return;
  return (
    <div role="list" aria-label="Cash flow" style={{ display: 'flex', flexWrap: 'wrap', gap: 10, marginTop: 10 }}>
      <PerformanceMetricCard
        role="listitem"
        label="NET CONTRIBUTIONS"
        value={formatSignedMoney(t.net_external)}
        sub="deposits + transfers − withdrawals"
        color={bySign(t.net_external)}
        tooltip="Net new money put into the account during this period. Excludes dividends, interest, and fees."
      />
      <PerformanceMetricCard role="listitem" label="DIVIDENDS" value={formatMoney(t.dividends)} color="var(--accent-lit)" />
      <PerformanceMetricCard
        role="listitem"
        label="INTEREST"
        value={formatMoney(interest)}
        sub={t.interest_earned !== 0 || t.interest_paid !== 0 ? `${formatSignedMoney(t.interest_earned)} / ${formatSignedMoney(-Math.abs(t.interest_paid))}` : undefined}
        color={interest >= 0 ? 'var(--color-interest)' : 'var(--color-negative)'}
      />
      <PerformanceMetricCard
        role="listitem"
        label="ACCOUNT FEES"
        value={formatMoney(t.fees)}
        sub="account charges"
        color={shownSign(t.fees, 2) === 0 ? 'var(--text-muted)' : 'var(--color-selection)'}
        tooltip="Fees the broker charged the account among its cash movements. The commissions and fees of trades are the Dashboard's Costs."
      />
      {tr && num(tr.organic_return_pct) && (
        <PerformanceMetricCard
          role="listitem"
          label="TRUE RETURN"
          value={`${tr.organic_return_pct >= 0 ? '+' : ''}${tr.organic_return_pct.toFixed(2)}%`}
          sub={`${formatSignedMoney(num(tr.organic_pnl) ? tr.organic_pnl : 0)} organic`}
          color={bySign(tr.organic_return_pct)}
          tooltip={tr.method === 'incomplete_starting_nlv' ? TRUE_RETURN_TIP_INCOMPLETE : TRUE_RETURN_TIP}
        />
      )}
      <PerformanceMetricCard role="listitem" label="NET ORGANIC" value={formatSignedMoney(t.net_organic)} sub="dividends + interest + fees" color={bySign(t.net_organic)} />
    </div>
  );
}

export interface CashFlowSectionProps {
  account: string | null;
  from: string | null;
  to: string | null;
  /** The range's label, or null for the whole history. */
  rangeLabel: string | null;
}

/** Deposits, withdrawals, dividends, interest and fees of the account, with its true return. */
export function CashFlowSection({ account, from, to, rangeLabel }: CashFlowSectionProps) {
  const tail = `${account ?? ''}:${from ?? ''}:${to ?? ''}`;
  const summary = usePolling(
    useCallback(() => api.cashFlowSummary<CashSummary>(account, from, to), [account, from, to]),
    { cacheKey: `cashSummary:${tail}` },
  );
  const monthly = usePolling(
    useCallback(() => api.cashFlowMonthly<CashMonth[]>(account, from, to), [account, from, to]),
    { cacheKey: `cashMonthly:${tail}` },
  );
  const s = summary.data;
  if (!s) return null;
  const ok = s.reason === 'ok';
  const movements = ok && s.row_count > 0 ? s.totals.net_external + s.totals.net_organic : null;
  return (
    <section aria-label="Cash flow" style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
      <Panel
        caption="CASH FLOW"
        note={
          movements === null ? undefined : (
            <>
              {s.row_count} {s.row_count === 1 ? 'movement' : 'movements'} · total{' '}
              <span style={{ color: bySign(movements), fontWeight: 700 }}>{formatSignedMoney(movements)}</span>
            </>
          )
        }
      >
        {ok ? (
          <SummaryCards s={s} />
        ) : (
          <div role="status" style={{ marginTop: 10, padding: '12px 14px', borderRadius: 6, border: '1px dashed var(--border-muted)', fontSize: 12, color: 'var(--text-muted)' }}>
            {Object.hasOwn(CASH_REASON_MESSAGES, s.reason) ? CASH_REASON_MESSAGES[s.reason] : s.reason}
          </div>
        )}
      </Panel>
      {ok && Array.isArray(monthly.data) && monthly.data.length > 0 && <CashFlowChart months={monthly.data} rangeLabel={rangeLabel} />}
      {ok && <CashTransactionsCard account={account} from={from} to={to} />}
    </section>
  );
}
