import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { api } from '../../api/api';
import { CASH_CATEGORY_FILTERS, capitalizeWords, cashCategoryBadgeStyle } from '../../lib/cashFlow';
import { formatDay } from '../../lib/format';
import { signedAmount } from '../../lib/positionsView';
import { FilterPill } from '../../widgets/FilterPill';
import { Panel } from './Panel';

export const CASH_PAGE_SIZE = 50;

export interface CashTransaction {
  id: number;
  transaction_date?: string | null;
  category?: string | null;
  transaction_sub_type?: string | null;
  symbol?: string | null;
  description?: string | null;
  amount?: number | null;
}

interface Answer {
  total: number;
  transactions: CashTransaction[];
}

const EMPTY: Answer = { total: 0, transactions: [] };

const th: CSSProperties = { position: 'sticky', top: 0, zIndex: 1, padding: '7px 10px', fontSize: 10, textAlign: 'left', whiteSpace: 'nowrap' };
const td: CSSProperties = { padding: '6px 10px', fontSize: 12, whiteSpace: 'nowrap', color: 'var(--text-body)', overflow: 'hidden', textOverflow: 'ellipsis' };

export interface CashTransactionsCardProps {
  account: string | null;
  from: string | null;
  to: string | null;
}

/**
 * The account's cash movements by category, 50 at a time. Every change of account, range,
 * category or length asks again; only the answer to the latest ask is shown.
 */
export function CashTransactionsCard({ account, from, to }: CashTransactionsCardProps) {
  const [category, setCategory] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [limit, setLimit] = useState(CASH_PAGE_SIZE);
  const [answer, setAnswer] = useState<Answer | null>(null);
  const latest = useRef(0);

  useEffect(() => {
    const ask = ++latest.current;
    const keep = (a: Answer) => {
      if (ask === latest.current) setAnswer(a);
    };
    api.cashFlowTransactions<Partial<Answer>>(account, from, to, category, limit, 0).then(
      (a) => keep({ total: typeof a?.total === 'number' ? a.total : 0, transactions: Array.isArray(a?.transactions) ? a.transactions : [] }),
      () => keep(EMPTY),
    );
  }, [account, from, to, category, limit]);

  const choose = (next: string | null) => {
    if (next === category) {
      setCollapsed((c) => !c);
      return;
    }
    setCategory(next);
    setCollapsed(false);
    setLimit(CASH_PAGE_SIZE);
  };

  const rows = answer?.transactions ?? [];
  const total = answer?.total ?? 0;
  return (
    <Panel
      caption="CASH TRANSACTIONS"
      label="Cash transactions"
      flush
      note={`${total} total${collapsed ? ' · collapsed' : ''}`}
      right={CASH_CATEGORY_FILTERS.map((f) => {
        const active = f.category === category;
        return (
          <FilterPill key={f.label} active={active} onClick={() => choose(f.category)} title="Click the active filter to collapse the table">
            {f.label}
            {active ? (collapsed ? ' ▸' : ' ▾') : ''}
          </FilterPill>
        );
      })}
    >
      {!collapsed && (
        <div style={{ marginTop: 10 }}>
          <div style={{ maxHeight: 448, overflowY: 'auto' }}>
            <table aria-label="Cash transactions" style={{ width: '100%', tableLayout: 'fixed' }}>
              <colgroup>
                <col style={{ width: 110 }} />
                <col style={{ width: 130 }} />
                <col style={{ width: 90 }} />
                <col />
                <col style={{ width: 130 }} />
              </colgroup>
              <thead>
                <tr>
                  {['DATE', 'CATEGORY', 'SYMBOL', 'DESCRIPTION', 'AMOUNT'].map((h, i) => (
                    <th key={h} style={{ ...th, paddingLeft: i === 0 ? 14 : 10, textAlign: h === 'AMOUNT' ? 'right' : 'left', paddingRight: h === 'AMOUNT' ? 14 : 10 }}>
                      {h}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.length === 0 ? (
                  <tr>
                    <td colSpan={5} style={{ ...td, padding: '18px 14px', textAlign: 'center', color: 'var(--text-dim)' }}>
                      No transactions match the current filter.
                    </td>
                  </tr>
                ) : (
                  rows.map((t) => {
                    const amount = typeof t.amount === 'number' && Number.isFinite(t.amount) ? t.amount : 0;
                    return (
                      <tr key={t.id} data-cash-row={t.id}>
                        <td style={{ ...td, paddingLeft: 14 }}>{formatDay(t.transaction_date, '')}</td>
                        <td style={td}>
                          <span style={{ ...cashCategoryBadgeStyle(t.category), padding: '1px 7px', borderRadius: 4, fontSize: 10, fontWeight: 700 }}>
                            {capitalizeWords(t.transaction_sub_type || t.category || '')}
                          </span>
                        </td>
                        <td style={td}>{t.symbol ?? ''}</td>
                        <td style={{ ...td, color: 'var(--text-muted)' }} title={t.description ?? undefined}>
                          {t.description ?? ''}
                        </td>
                        <td style={{ ...td, textAlign: 'right', paddingRight: 14, fontWeight: 600, color: amount >= 0 ? 'var(--color-positive)' : 'var(--color-negative)' }}>
                          {signedAmount(amount)}
                        </td>
                      </tr>
                    );
                  })
                )}
              </tbody>
            </table>
          </div>
          {total > rows.length && (
            <div style={{ padding: '8px 14px 12px', display: 'flex', justifyContent: 'center' }}>
              <FilterPill active={false} onClick={() => setLimit((l) => l + CASH_PAGE_SIZE)}>
                Show more
              </FilterPill>
            </div>
          )}
        </div>
      )}
      {collapsed && <div style={{ height: 12 }} />}
    </Panel>
  );
}
