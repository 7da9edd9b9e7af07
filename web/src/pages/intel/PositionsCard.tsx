import { formatDay } from '../../lib/format';
import { formatStrike } from '../../lib/numberFormat';
import { PhaseBadge } from '../../widgets/PhaseBadge';
import { IntelCard } from './IntelCard';
import { accountName, isCall, isOption, known, pnlText, positionTypeLabel, signColor } from './intelRules';
import { table, td, th } from './styles';
import type { IntelPosition } from './types';

function Details({ p }: { p: IntelPosition }) {
  if (!isOption(p)) {
    return (
      <>
        {p.quantity} shares @ ${known(p.open_price) ? p.open_price.toFixed(2) : '—'}
      </>
    );
  }
  return (
    <>
      {p.quantity} × {formatStrike(p.strike)} exp {formatDay(p.expiration_date)}
      {known(p.current_dte) && ` (${p.current_dte}d)`}
      {known(p.pct_captured) && (
        <span style={{ color: signColor(p.pct_captured), marginLeft: 6 }}>{p.pct_captured.toFixed(0)}% captured</span>
      )}
    </>
  );
}

function typeColor(p: IntelPosition): string {
  if (!isOption(p)) return 'var(--color-positive)';
  return isCall(p) ? 'var(--color-warning)' : 'var(--accent-lit)';
}

/** The open positions in the symbol, over every tracked account. */
export function PositionsCard({ positions }: { positions: IntelPosition[] }) {
  return (
    <IntelCard title="Open Positions" badge={positions.length}>
      <div style={{ overflowX: 'auto' }}>
        <table style={table}>
          <thead>
            <tr>
              <th style={th}>Portfolio</th>
              <th style={th}>Type</th>
              <th style={th}>Details</th>
              <th style={{ ...th, textAlign: 'right' }}>P&amp;L</th>
            </tr>
          </thead>
          <tbody>
            {positions.map((p, i) => (
              <tr key={p.id ?? i}>
                <td style={td}>{accountName(p)}</td>
                <td style={td}>
                  <PhaseBadge label={positionTypeLabel(p)} color={typeColor(p)} />
                </td>
                <td style={td}>
                  <Details p={p} />
                </td>
                <td style={{ ...td, textAlign: 'right', color: known(p.unrealized_pnl) ? signColor(p.unrealized_pnl) : undefined }}>{pnlText(p.unrealized_pnl)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </IntelCard>
  );
}
