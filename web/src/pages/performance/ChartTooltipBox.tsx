import type { ReactNode } from 'react';

/** The box of a chart's tooltip, on the theme's surface. */
export function ChartTooltipBox({ children }: { children: ReactNode }) {
  return (
    <div
      style={{
        padding: '6px 10px',
        borderRadius: 6,
        border: '1px solid var(--border-muted)',
        background: 'var(--bg-elevated)',
        boxShadow: '0 6px 18px rgba(0, 0, 0, 0.3)',
        fontSize: 11,
        color: 'var(--text-body)',
        lineHeight: 1.5,
        whiteSpace: 'nowrap',
      }}
    >
      {children}
    </div>
  );
}
