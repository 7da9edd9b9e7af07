import type { ReactNode } from 'react';

/** Stands in for a page until it is built: its name on the app's own surface. */
export function NotBuiltYet({ name, children }: { name: string; children?: ReactNode }) {
  return (
    <div style={{ padding: '28px 32px' }}>
      <h1 style={{ margin: 0, fontSize: 20, fontWeight: 600, color: 'var(--text-primary)' }}>{name}</h1>
      <div
        style={{
          marginTop: 18,
          padding: '18px 20px',
          maxWidth: 520,
          background: 'var(--bg-surface)',
          border: '1px solid var(--border)',
          borderRadius: 8,
          color: 'var(--text-muted)',
        }}
      >
        This page is not built yet.
        {children}
      </div>
    </div>
  );
}
