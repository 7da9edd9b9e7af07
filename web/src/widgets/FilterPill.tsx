import type { ReactNode } from 'react';
import { tint } from '../lib/format';

export interface FilterPillProps {
  active: boolean;
  onClick: () => void;
  children: ReactNode;
  title?: string;
}

/** A toolbar toggle: accent-tinted while active. */
export function FilterPill({ active, onClick, children, title }: FilterPillProps) {
  return (
    <button
      type="button"
      aria-pressed={active}
      title={title}
      onClick={onClick}
      style={{
        padding: '3px 9px',
        borderRadius: 999,
        border: `1px solid ${active ? tint('var(--accent)', 55) : 'var(--border-muted)'}`,
        background: active ? tint('var(--accent)', 18) : 'transparent',
        color: active ? 'var(--accent-lit)' : 'var(--text-muted)',
        fontSize: 11,
        fontWeight: 600,
        whiteSpace: 'nowrap',
        cursor: 'pointer',
      }}
    >
      {children}
    </button>
  );
}
