import type { ReactNode } from 'react';
import type { CostBasisMethod } from '../../app/settings/settings';
import { IntelCard } from './IntelCard';
import { accountName, basisText, basisView, formatMoneyLoss, known, signColor } from './intelRules';
import { caption } from './styles';
import type { AccountProceeds, WheelCycleBasis } from './types';

export interface CostBasisCardProps {
  cycles: WheelCycleBasis[];
  method: CostBasisMethod;
  proceeds: AccountProceeds[];
  total: number | null | undefined;
}

function Figure({ label, value, sub }: { label: string; value: ReactNode; sub?: ReactNode }) {
  return (
    <div>
      <div style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.07em', color: 'var(--text-dim)' }}>{label}</div>
      <div data-basis-value="" style={{ fontSize: 18, fontWeight: 700, color: 'var(--text-primary)' }}>
        {value}
      </div>
      {sub && <div style={{ fontSize: 11, color: 'var(--text-muted)' }}>{sub}</div>}
    </div>
  );
}

function Basis({ c, method }: { c: WheelCycleBasis; method: CostBasisMethod }) {
  const view = basisView(c, method);
  if (view.kind === 'wheel') {
    return (
      <div style={{ display: 'flex', alignItems: 'center', gap: 16, flexWrap: 'wrap' }}>
        {view.assignment !== null && <Figure label="ASSIGNMENT" value={`$${view.assignment.toFixed(2)}`} sub="per share" />}
        {view.assignment !== null && (
          <div style={{ textAlign: 'center', fontSize: 11, color: 'var(--color-positive-soft)' }}>
            <div>{view.premiumPerShare ? `−$${view.premiumPerShare.toFixed(2)}/sh` : 'premium'}</div>
            <div style={{ fontSize: 16, color: 'var(--text-dim)' }}>→</div>
            <div style={{ color: 'var(--text-muted)' }}>collected</div>
          </div>
        )}
        <Figure
          label="ALL-IN BASIS"
          value={basisText(view.basis)}
          sub={view.belowPct !== null ? `${view.belowPct.toFixed(0)}% below assignment` : 'per share'}
        />
      </div>
    );
  }
  if (view.kind === 'share_cost') return <Figure label="SHARE COST" value={basisText(view.basis)} sub="per share, excludes premium" />;
  if (view.basis === null) return <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>No basis data available</div>;
  return <Figure label="NET INVESTED" value={basisText(view.basis)} sub="per share" />;
}

function Proceeds({ value }: { value: number | null | undefined }) {
  const v = known(value) ? value : null;
  return (
    <span style={{ color: v === null ? undefined : signColor(v) }}>
      {v !== null && v >= 0 ? '+' : ''}
      {formatMoneyLoss(v)}
    </span>
  );
}

/** Per account holding shares: its basis by the chosen method; then the FIFO realised P&L of each account that traded the symbol. */
export function CostBasisCard({ cycles, method, proceeds, total }: CostBasisCardProps) {
  const held = cycles.filter((c) => known(c.shares_held) && c.shares_held > 0);
  return (
    <IntelCard title="Cost Basis">
      <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
        {held.map((c, i) => (
          <div key={`${c.account_number ?? ''}-${i}`} data-basis-panel="" style={{ padding: '10px 12px', background: 'var(--bg-base)', border: '1px solid var(--border)', borderRadius: 8 }}>
            <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 8, fontSize: 12 }}>
              <span style={{ fontWeight: 600, color: 'var(--text-primary)' }}>{accountName(c, 'Unknown Portfolio')}</span>
              <span style={{ color: 'var(--text-muted)' }}>{c.shares_held} shares</span>
            </div>
            <Basis c={c} method={method} />
          </div>
        ))}
        {proceeds.length > 0 && (
          <div data-net-proceeds="">
            <div style={caption}>REALIZED P&amp;L</div>
            {proceeds.map((p, i) => (
              <div key={`${p.account_number ?? ''}-${i}`} style={{ fontSize: 12, color: 'var(--text-body)' }}>
                {accountName(p)}: <Proceeds value={p.net} />
              </div>
            ))}
            {proceeds.length > 1 && (
              <div style={{ fontSize: 12, color: 'var(--text-body)', marginTop: 3, fontWeight: 600 }}>
                Combined: <Proceeds value={total} />
              </div>
            )}
          </div>
        )}
      </div>
    </IntelCard>
  );
}
