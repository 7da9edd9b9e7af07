import type { ReactNode } from 'react';

export interface PageHeaderProps {
  title: ReactNode;
  sub?: ReactNode;
  right?: ReactNode;
}

/** The top of a page; it stays in place while the page scrolls under it. */
export function PageHeader({ title, sub, right }: PageHeaderProps) {
  return (
    <header
      style={{
        position: 'sticky',
        top: 0,
        zIndex: 5,
        display: 'flex',
        alignItems: 'center',
        gap: 16,
        padding: '14px 24px',
        background: 'var(--bg-base)',
        borderBottom: '1px solid var(--border)',
      }}
    >
      <div style={{ flex: 1, minWidth: 0 }}>
        <h1 style={{ margin: 0, fontSize: 16, fontWeight: 700, color: 'var(--text-primary)' }}>{title}</h1>
        {sub !== undefined && sub !== null && <div style={{ marginTop: 2, fontSize: 12, color: 'var(--text-muted)' }}>{sub}</div>}
      </div>
      {right !== undefined && right !== null && <div style={{ flex: 'none' }}>{right}</div>}
    </header>
  );
}
