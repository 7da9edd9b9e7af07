import type { CSSProperties } from 'react';

// Shared looks of the Intel cards.

export const caption: CSSProperties = {
  fontSize: 10,
  fontWeight: 700,
  letterSpacing: '0.08em',
  color: 'var(--text-dim)',
  marginBottom: 6,
};

export const table: CSSProperties = { width: '100%', borderCollapse: 'collapse', fontSize: 12 };

export const th: CSSProperties = {
  textAlign: 'left',
  fontSize: 10,
  fontWeight: 600,
  letterSpacing: '0.05em',
  textTransform: 'uppercase',
  color: 'var(--text-dim)',
  padding: '6px 8px',
  borderBottom: '1px solid var(--border)',
  whiteSpace: 'nowrap',
};

/** A header cell; a Greek letter keeps its case (upper case would turn δ into Δ). */
export function headerCell(label: string): CSSProperties {
  return /^[\u0370-\u03ff]+$/.test(label) ? { ...th, textTransform: 'none' } : th;
}

export const td: CSSProperties = { padding: '6px 8px', borderBottom: '1px solid var(--td-border)', color: 'var(--text-body)', whiteSpace: 'nowrap' };

export const muted: CSSProperties = { color: 'var(--text-muted)', fontSize: 12 };

export const button: CSSProperties = {
  background: 'var(--bg-elevated)',
  border: '1px solid var(--border-muted)',
  borderRadius: 6,
  color: 'var(--text-body)',
  fontSize: 12,
  padding: '5px 12px',
  cursor: 'pointer',
  whiteSpace: 'nowrap',
};

export const row: CSSProperties = { display: 'flex', flexWrap: 'wrap', gap: 8 };
