import { useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import type { BookRecord, PositionRow } from '../../api/positionTypes';
import { tint } from '../../lib/format';
import { pageZoom } from '../ConfirmPopover';
import { dropdownPlacement } from '../popovers/popoverPlacement';
import { floatingMenuStyle } from '../popovers/surface';

export interface PositionStrategyPickerProps {
  position: PositionRow;
  /** The books of the position's account. */
  strategies: readonly BookRecord[];
  onAdd: (bookId: number) => void;
  onRemove: (bookId: number) => void;
  onSetPrimary: (bookId: number) => void;
  onUnassign: () => void;
  /** The menu's background, where a table wants another than the floating surfaces'. */
  menuBackground?: string;
}

function Dot({ color, kind, size = 8, title, onClick }: { color?: string | null; kind: 'filled' | 'outlined' | 'empty'; size?: number; title?: string; onClick?: (e: MouseEvent) => void }) {
  const c = color || 'var(--accent)';
  const style: CSSProperties = {
    display: 'inline-block',
    flex: 'none',
    width: size,
    height: size,
    borderRadius: '50%',
    boxSizing: 'border-box',
    ...(kind === 'filled'
      ? { background: c }
      : kind === 'outlined'
        ? { border: `1.5px solid ${c}` }
        : { border: '1px dashed var(--text-dim)' }),
    cursor: onClick ? 'pointer' : undefined,
  };
  return <span style={style} title={title} onClick={onClick} role={onClick ? 'button' : undefined} aria-label={onClick ? title : undefined} />;
}

const stop = (e: MouseEvent) => e.stopPropagation();

/** The Strategy cell: the position's book, and a menu to put it into books or take it out. */
export function PositionStrategyPicker({ position, strategies, onAdd, onRemove, onSetPrimary, onUnassign, menuBackground }: PositionStrategyPickerProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const name = position.strategy || 'Unassigned';
  const dim = name === 'Unassigned' || name === 'Mixed';
  const memberIds = new Set(position.book_ids ?? []);
  const names = strategies.filter((b) => memberIds.has(b.id)).map((b) => b.name);
  const extra = memberIds.size > 1 ? memberIds.size - 1 : 0;

  useLayoutEffect(() => {
    if (!open) return;
    const b = buttonRef.current?.getBoundingClientRect();
    const m = menuRef.current?.getBoundingClientRect();
    if (!b || !m) return;
    setPlace(dropdownPlacement(b, m.height, window.innerHeight, pageZoom()));
  }, [open, strategies.length]);

  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    const onMouseDown = (e: globalThis.MouseEvent) => {
      const t = e.target instanceof Node ? e.target : null;
      if (t && (buttonRef.current?.contains(t) || menuRef.current?.contains(t))) return;
      close();
    };
    document.addEventListener('mousedown', onMouseDown);
    window.addEventListener('scroll', close, true);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('mousedown', onMouseDown);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('resize', close);
    };
  }, [open]);

  const row = (member: boolean): CSSProperties => ({
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    width: '100%',
    padding: '6px 10px',
    border: 'none',
    borderRadius: 5,
    background: member ? tint('var(--accent)', 12) : 'transparent',
    color: 'var(--text-body)',
    fontSize: 12,
    textAlign: 'left',
    cursor: 'pointer',
  });

  const menu = open
    ? createPortal(
        <div
          ref={menuRef}
          role="menu"
          aria-label="Strategy"
          onClick={stop}
          style={{ ...floatingMenuStyle(place), minWidth: 180, ...(menuBackground ? { background: menuBackground } : {}) }}
        >
          <button
            type="button"
            role="menuitem"
            style={row(false)}
            onClick={() => {
              onUnassign();
              setOpen(false);
            }}
          >
            <Dot kind="empty" />
            <span style={{ color: 'var(--text-muted)' }}>Unassigned</span>
          </button>
          {strategies.map((book) => {
            const member = memberIds.has(book.id);
            const primary = member && position.strategy_id === book.id;
            return (
              <button key={book.id} type="button" role="menuitem" style={row(member)} onClick={() => (member ? onRemove(book.id) : onAdd(book.id))}>
                {member ? (
                  <Dot
                    color={book.color}
                    kind={primary ? 'filled' : 'outlined'}
                    title={primary ? `${book.name} (primary)` : `Set ${book.name} as primary`}
                    onClick={(e) => {
                      e.stopPropagation();
                      onSetPrimary(book.id);
                    }}
                  />
                ) : (
                  <Dot kind="empty" />
                )}
                <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{book.name}</span>
                {member && <span style={{ color: 'var(--accent-lit)' }}>✓</span>}
              </button>
            );
          })}
        </div>,
        document.body,
      )
    : null;

  return (
    <span onClick={stop} onMouseDown={stop} onContextMenu={stop} style={{ display: 'inline-flex', maxWidth: '100%' }}>
      <button
        ref={buttonRef}
        type="button"
        className="strategy-picker"
        title={names.join(', ') || undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          setPlace(null);
          setOpen((o) => !o);
        }}
        style={{
          display: 'inline-flex',
          alignItems: 'center',
          gap: 6,
          maxWidth: '100%',
          padding: '2px 6px',
          borderRadius: 5,
          background: 'transparent',
          color: dim ? 'var(--text-dim)' : 'var(--text-body)',
          fontSize: 12,
          cursor: 'pointer',
        }}
      >
        {position.strategy_color ? <Dot color={position.strategy_color} kind="filled" /> : <Dot kind="empty" />}
        <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{name}</span>
        {extra > 0 && <span style={{ color: 'var(--text-muted)', fontSize: 11 }}>+{extra}</span>}
        <span style={{ color: 'var(--text-dim)', fontSize: 10 }}>▾</span>
      </button>
      {menu}
    </span>
  );
}
