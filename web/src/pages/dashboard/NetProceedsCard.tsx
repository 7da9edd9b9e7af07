import { formatMoney } from '../../lib/numberFormat';
import { StatCard } from '../../widgets/StatCard';
import { positiveOrNegative } from './panelStyles';
import type { NetProceedsAnswer } from './types';

export interface NetProceedsCardProps {
  value: number;
  underlying: string | null;
  /** The lines per account; drawn only when there is more than one. */
  accounts: NonNullable<NetProceedsAnswer['by_account']>;
}

/** The signed cash of the trades, with one line per account when several are summed. */
export function NetProceedsCard({ value, underlying, accounts }: NetProceedsCardProps) {
  const lines =
    accounts.length > 1 ? (
      <div style={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
        {accounts.map((a) => {
          const v = a.net_proceeds ?? 0;
          return (
            <div key={a.account_number} style={{ display: 'flex', justifyContent: 'space-between', gap: 8 }}>
              <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{a.label || a.account_number}</span>
              <span style={{ color: positiveOrNegative(v) }}>{formatMoney(v)}</span>
            </div>
          );
        })}
      </div>
    ) : undefined;
  return (
    <StatCard
      label={underlying ? `Net Proceeds · ${underlying}` : 'Net Proceeds'}
      value={formatMoney(value)}
      color={positiveOrNegative(value)}
      sub={lines}
    />
  );
}
