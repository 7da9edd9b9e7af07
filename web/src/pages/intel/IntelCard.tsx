import type { ReactNode } from 'react';

export interface IntelCardProps {
  title: string;
  badge?: ReactNode;
  children: ReactNode;
}

/** A bordered panel of the analysis column, with a title bar and an optional badge. */
export function IntelCard({ title, badge, children }: IntelCardProps) {
  return (
    <section
      aria-label={title}
      style={{ background: 'var(--bg-surface)', border: '1px solid var(--border)', borderRadius: 10, overflow: 'hidden', minWidth: 0 }}
    >
      <header
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '9px 14px',
          borderBottom: '1px solid var(--border)',
          background: 'var(--bg-elevated)',
        }}
      >
        <h2 style={{ margin: 0, fontSize: 12, fontWeight: 700, letterSpacing: '0.04em', color: 'var(--text-primary)' }}>{title}</h2>
        {badge !== undefined && badge !== null && badge !== '' && (
          <span
            data-card-badge=""
            style={{
              fontSize: 10,
              fontWeight: 600,
              color: 'var(--text-muted)',
              border: '1px solid var(--border-muted)',
              borderRadius: 10,
              padding: '1px 7px',
            }}
          >
            {badge}
          </span>
        )}
      </header>
      <div style={{ padding: 14 }}>{children}</div>
    </section>
  );
}
