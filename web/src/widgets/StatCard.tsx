import type { KeyboardEvent, ReactNode } from 'react';

export interface StatCardProps {
  label: string;
  value: ReactNode;
  sub?: ReactNode;
  color?: string;
  wide?: boolean;
  onClick?: () => void;
  /** More than one: a row of dots, the active one in the accent colour. */
  dotCount?: number;
  activeDot?: number;
}

/** One figure of a page's summary row. */
export function StatCard({ label, value, sub, color, wide, onClick, dotCount = 0, activeDot = 0 }: StatCardProps) {
  const onKeyDown = (e: KeyboardEvent) => {
    if (onClick && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      onClick();
    }
  };
  return (
    <div
      role={onClick ? 'button' : undefined}
      tabIndex={onClick ? 0 : undefined}
      onClick={onClick}
      onKeyDown={onKeyDown}
      style={{
        flex: wide ? '2 1 0' : '1 1 0',
        minWidth: wide ? 180 : 140,
        padding: '12px 14px',
        background: 'var(--bg-surface)',
        border: '1px solid var(--border)',
        borderRadius: 8,
        cursor: onClick ? 'pointer' : 'default',
      }}
    >
      <div style={{ fontSize: 10, fontWeight: 600, letterSpacing: '0.07em', textTransform: 'uppercase', color: 'var(--text-dim)' }}>
        {label}
      </div>
      <div style={{ marginTop: 6, fontSize: 20, fontWeight: 700, color: color ?? 'var(--text-primary)', whiteSpace: 'nowrap' }}>{value}</div>
      {sub !== undefined && sub !== null && <div style={{ marginTop: 3, fontSize: 11, color: 'var(--text-muted)' }}>{sub}</div>}
      {dotCount > 1 && (
        <div style={{ display: 'flex', gap: 4, marginTop: 8 }} aria-hidden="true">
          {Array.from({ length: dotCount }, (_, i) => (
            <span
              key={i}
              data-active={i === activeDot || undefined}
              style={{ width: 5, height: 5, borderRadius: '50%', background: i === activeDot ? 'var(--accent)' : 'var(--border-muted)' }}
            />
          ))}
        </div>
      )}
    </div>
  );
}
