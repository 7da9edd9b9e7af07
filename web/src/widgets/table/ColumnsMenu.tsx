import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import type { ColumnDef } from '../columns/columnState';
import { toolbarButtonStyle } from './toolbar';

export interface ColumnsMenuProps {
  columns: ReadonlyArray<Pick<ColumnDef, 'key' | 'label'>>;
  hidden: ReadonlySet<string>;
  onToggle: (key: string) => void;
  /** The button's text; "Columns" unless given. */
  buttonLabel?: string;
  /** A caption over the list, which also names it. */
  caption?: string;
}

/** A menu that drops from its button's right edge, above the page. */
export const dropMenuStyle: CSSProperties = {
  position: 'absolute',
  right: 0,
  top: 'calc(100% + 4px)',
  zIndex: 20,
  overflowY: 'auto',
  padding: 6,
  borderRadius: 8,
  border: '1px solid var(--border-muted)',
  background: 'var(--bg-surface)',
  boxShadow: '0 10px 28px rgba(0, 0, 0, 0.35)',
};

/** The list's greatest height: the room below the button, at least 140 px. */
export function columnsMenuMaxHeight(windowHeight: number, buttonBottom: number): number {
  return Math.max(140, windowHeight - buttonBottom - 24);
}

/** "Columns": a check list of every column in the current order; a tick shows the column. */
export function ColumnsMenu({ columns, hidden, onToggle, buttonLabel = 'Columns', caption }: ColumnsMenuProps) {
  const [open, setOpen] = useState(false);
  const [maxHeight, setMaxHeight] = useState(140);
  const wrapRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const b = buttonRef.current?.getBoundingClientRect();
      if (b) setMaxHeight(columnsMenuMaxHeight(window.innerHeight, b.bottom));
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (e.target instanceof Node && wrapRef.current?.contains(e.target)) return;
      setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [open]);

  return (
    <div ref={wrapRef} style={{ position: 'relative' }}>
      <button ref={buttonRef} type="button" aria-expanded={open} style={toolbarButtonStyle} onClick={() => setOpen((o) => !o)}>
        {buttonLabel}
      </button>
      {open && (
        <div
          role="group"
          aria-label={caption ?? buttonLabel}
          style={{ ...dropMenuStyle, minWidth: 180, maxHeight }}
        >
          {caption && (
            <div style={{ padding: '4px 6px', fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', color: 'var(--text-dim)' }}>{caption}</div>
          )}
          {columns.map((c) => (
            <label
              key={c.key}
              style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '4px 6px', fontSize: 12, color: 'var(--text-body)', cursor: 'pointer', whiteSpace: 'nowrap' }}
            >
              <input type="checkbox" checked={!hidden.has(c.key)} onChange={() => onToggle(c.key)} />
              {c.label}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}
