import type { ReactNode } from 'react';
import { useTooltip } from '../../widgets/Tooltip';

export interface MetricCardProps {
  label: string;
  value: ReactNode;
  sub?: ReactNode;
  color?: string;
  tooltip?: string;
  /** A value of words (a signal text) may break over lines. */
  wrap?: boolean;
}

/** One figure: the label in upper case, the value, an optional sub line; a tooltip when given. */
export function MetricCard({ label, value, sub, color, tooltip, wrap = false }: MetricCardProps) {
  const tip = useTooltip(tooltip ?? '');
  return (
    <div
      data-metric={label}
      {...(tooltip ? tip : {})}
      style={{
        flex: '1 1 120px',
        minWidth: 110,
        padding: '9px 11px',
        background: 'var(--bg-base)',
        border: '1px solid var(--border)',
        borderRadius: 8,
        cursor: tooltip ? 'help' : 'default',
      }}
    >
      <div style={{ fontSize: 10, fontWeight: 600, letterSpacing: '0.06em', textTransform: 'uppercase', color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>
        {label}
      </div>
      <div data-metric-value="" style={{ marginTop: 4, fontSize: 16, fontWeight: 700, color: color ?? 'var(--text-primary)', whiteSpace: wrap ? 'normal' : 'nowrap' }}>
        {value}
      </div>
      {sub !== undefined && sub !== null && sub !== '' && <div style={{ marginTop: 2, fontSize: 11, color: 'var(--text-muted)' }}>{sub}</div>}
    </div>
  );
}
