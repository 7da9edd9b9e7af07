import type { CSSProperties, HTMLAttributes, ReactNode } from 'react';
import { useTooltip } from '../../widgets/Tooltip';

export interface PerformanceMetricCardProps extends Omit<HTMLAttributes<HTMLDivElement>, 'color'> {
  label: string;
  value: ReactNode;
  sub?: ReactNode;
  color?: string;
  /** Shown at the pointer while it rests on the card. */
  tooltip?: string;
  style?: CSSProperties;
}

/** One figure of the Performance page: a card of at least 160 px with its label, value and a sub line. */
export function PerformanceMetricCard({ label, value, sub, color, tooltip, style, ...rest }: PerformanceMetricCardProps) {
  const tip = useTooltip(tooltip ?? '');
  return (
    <div
      {...rest}
      {...(tooltip ? tip : {})}
      data-metric-card={label}
      style={{
        // At least 160 px, and as wide as its figure: "+$72,000.00" is never cut.
        minWidth: 160,
        flex: 'none',
        padding: '12px 14px',
        background: 'var(--bg-surface)',
        border: '1px solid var(--border)',
        borderRadius: 8,
        ...style,
      }}
    >
      <div style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.06em', color: 'var(--text-dim)', lineHeight: 1.3 }}>
        {label}
      </div>
      <div data-metric-value style={{ marginTop: 6, fontSize: 20, fontWeight: 700, color: color ?? 'var(--text-primary)', whiteSpace: 'nowrap' }}>
        {value}
      </div>
      {sub !== undefined && sub !== null && sub !== '' && (
        <div style={{ marginTop: 3, fontSize: 11, color: 'var(--text-muted)', lineHeight: 1.35 }}>{sub}</div>
      )}
    </div>
  );
}
