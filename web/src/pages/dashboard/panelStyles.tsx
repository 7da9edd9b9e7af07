// The look the Dashboard's panels share.

import type { CSSProperties, ReactNode } from 'react';
import { tint } from '../../lib/format';

export const panelStyle: CSSProperties = {
  padding: '12px 14px',
  background: 'var(--bg-surface)',
  border: '1px solid var(--border)',
  borderRadius: 8,
  minWidth: 0,
};

/** Rows of stat cards: equal columns of at least 140 px that wrap; a row short of cards keeps their width. */
export const cardGridStyle: CSSProperties = {
  display: 'grid',
  gridTemplateColumns: 'repeat(auto-fit, minmax(140px, 1fr))',
  gap: 10,
};

export const positiveOrNegative = (v: number): string => (v >= 0 ? 'var(--color-positive)' : 'var(--color-negative)');

/** A panel's upper-case caption, with anything that follows it on the same line. */
export function PanelCaption({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 8, minHeight: 18, marginBottom: 10 }}>
      <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', color: 'var(--text-dim)', whiteSpace: 'nowrap' }}>{text}</span>
      {children}
    </div>
  );
}

/** A quiet line where a panel has nothing to show. */
export function EmptyText({ children }: { children: ReactNode }) {
  return <div style={{ padding: '18px 0', fontSize: 12, color: 'var(--text-dim)', textAlign: 'center' }}>{children}</div>;
}

/** A small rounded label (the range of the chart, a chosen sector). */
export function Chip({ children, color = 'var(--accent-lit)', onClick, title }: { children: ReactNode; color?: string; onClick?: () => void; title?: string }) {
  const style: CSSProperties = {
    display: 'inline-flex',
    alignItems: 'center',
    gap: 4,
    padding: '1px 7px',
    borderRadius: 999,
    border: `1px solid ${tint(color, 45)}`,
    background: tint(color, 14),
    color,
    fontSize: 10,
    fontWeight: 600,
    whiteSpace: 'nowrap',
  };
  if (!onClick) return <span style={style}>{children}</span>;
  return (
    <button type="button" title={title} onClick={onClick} onPointerDown={(e) => e.stopPropagation()} style={{ ...style, cursor: 'pointer' }}>
      {children}
    </button>
  );
}
