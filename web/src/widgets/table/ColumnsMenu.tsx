import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import type { ColumnDef } from '../columns/columnState';
import { toolbarButtonStyle } from './toolbar';

export interface ColumnsMenuProps {
  columns: readonly ColumnDef[];
  hidden: ReadonlySet<string>;
  onToggle: (key: string) => void;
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
export function ColumnsMenu({ columns, hidden, onToggle }: ColumnsMenuProps) {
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
        Columns
      </button>
      {open && (
        <div
          role="group"
          aria-label="Columns"
          style={{ ...dropMenuStyle, minWidth: 180, maxHeight }}
        >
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
