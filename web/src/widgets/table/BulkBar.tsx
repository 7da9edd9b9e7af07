import type { CSSProperties, ReactNode } from 'react';
import { tint } from '../../lib/format';

export interface BulkBarProps {
  selected: ReadonlySet<string>;
  /** Every row's key in range order: what "Select All" selects. */
  order: readonly string[];
  onSelect: (next: Set<string>) => void;
  /** The bar's own actions, between the select buttons and "Clear". */
  children: ReactNode;
}

export const bulkButtonStyle = (active = false): CSSProperties => ({
  position: 'relative',
  padding: '5px 11px',
  borderRadius: 6,
  border: `1px solid ${active ? 'var(--accent)' : 'var(--border-muted)'}`,
  background: active ? tint('var(--accent)', 18) : 'var(--bg-elevated)',
  color: active ? 'var(--accent-lit)' : 'var(--text-body)',
  fontSize: 12,
  fontWeight: 600,
  whiteSpace: 'nowrap',
  cursor: 'pointer',
});

/** The floating bar of a selection, at the bottom centre of the page (which must be positioned). */
export function BulkBar({ selected, order, onSelect, children }: BulkBarProps) {
  const allSelected = order.length > 0 && order.every((k) => selected.has(k));
  return (
    <div
      role="toolbar"
      aria-label="Selection"
      style={{
        position: 'absolute',
        left: '50%',
        bottom: 24,
        transform: 'translateX(-50%)',
        zIndex: 50,
        display: 'flex',
        alignItems: 'center',
        width: 'max-content',
        maxWidth: 'calc(100% - 32px)',
        gap: 8,
        padding: '8px 12px',
        borderRadius: 10,
        border: '1px solid var(--border-muted)',
        background: 'var(--bg-surface)',
        boxShadow: '0 12px 32px rgba(0, 0, 0, 0.4)',
      }}
    >
      <span style={{ fontSize: 12, fontWeight: 700, color: 'var(--accent-lit)', whiteSpace: 'nowrap', marginRight: 4 }}>{selected.size} selected</span>
      <button type="button" style={bulkButtonStyle()} onClick={() => onSelect(allSelected ? new Set() : new Set(order))}>
        {allSelected ? 'Deselect All' : 'Select All'}
      </button>
      {children}
      <button type="button" style={bulkButtonStyle()} onClick={() => onSelect(new Set())}>
        Clear
      </button>
    </div>
  );
}

export interface BulkMenuItem {
  key: string;
  label: string;
  color?: string | null;
  /** A dashed dot (no book). */
  empty?: boolean;
}

/** A list that opens above its bar button. */
export function BulkMenu({ label, items, onChoose, footer }: { label: string; items: readonly BulkMenuItem[]; onChoose: (key: string) => void; footer?: ReactNode }) {
  return (
    <div
      role="menu"
      aria-label={label}
      style={{
        position: 'absolute',
        bottom: 'calc(100% + 8px)',
        left: 0,
        minWidth: 200,
        maxHeight: 320,
        overflowY: 'auto',
        padding: 4,
        borderRadius: 8,
        border: '1px solid var(--border-muted)',
        background: 'var(--bg-surface)',
        boxShadow: '0 10px 28px rgba(0, 0, 0, 0.4)',
        textAlign: 'left',
      }}
    >
      {items.map((it) => (
        <button
          key={it.key}
          type="button"
          role="menuitem"
          onClick={() => onChoose(it.key)}
          style={{ display: 'flex', alignItems: 'center', gap: 8, width: '100%', padding: '6px 10px', border: 'none', borderRadius: 5, background: 'transparent', color: 'var(--text-body)', fontSize: 12, textAlign: 'left', cursor: 'pointer' }}
        >
          <span
            style={{
              width: 8,
              height: 8,
              flex: 'none',
              borderRadius: '50%',
              boxSizing: 'border-box',
              ...(it.empty ? { border: '1px dashed var(--text-dim)' } : { background: it.color || 'var(--accent)' }),
            }}
          />
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{it.label}</span>
        </button>
      ))}
      {footer}
    </div>
  );
}

/** A bar button with the list it opens above itself. */
export function BulkMenuButton({ label, open, onToggle, children }: { label: string; open: boolean; onToggle: () => void; children: ReactNode }) {
  return (
    <span style={{ position: 'relative' }}>
      <button type="button" style={bulkButtonStyle(open)} onClick={onToggle}>
        {label}
      </button>
      {open && children}
    </span>
  );
}
