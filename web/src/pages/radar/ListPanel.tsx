import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { api } from '../../api/api';
import { ConfirmPopover, anchorOf, type PopoverAnchor } from '../../widgets/ConfirmPopover';
import { tint } from '../../lib/format';
import {
  CLOSE_SELECTION,
  ROLL_SELECTION,
  paletteColorFor,
  reorderUserLists,
  selectionAfterDelete,
  splitLists,
  type Watchlist,
} from './watchlists';

const DRAG_THRESHOLD_PX = 5;

export interface ListPanelProps {
  lists: Watchlist[];
  selection: number | null;
  onSelect: (id: number | null) => void;
  /** Shows a new order at once, before the sidecar has it. */
  showLists: (lists: Watchlist[]) => void;
  reloadLists: () => Promise<void>;
  rollCount: number;
  closeCount: number;
}

const captionStyle: CSSProperties = {
  padding: '12px 14px 6px',
  fontSize: 10,
  fontWeight: 600,
  letterSpacing: 0.8,
  textTransform: 'uppercase',
  color: 'var(--text-dim)',
};

const iconButton: CSSProperties = {
  background: 'transparent',
  border: 'none',
  padding: '0 3px',
  fontSize: 11,
  color: 'var(--text-dim)',
  cursor: 'pointer',
};

const fieldStyle = (failed: boolean): CSSProperties => ({
  flex: 1,
  minWidth: 0,
  background: 'var(--bg-base)',
  color: 'var(--text-primary)',
  border: `1px solid ${failed ? 'var(--color-negative)' : 'var(--border-muted)'}`,
  borderRadius: 4,
  padding: '3px 6px',
  fontSize: 12,
  outline: 'none',
});

function Dot({ color }: { color: string }) {
  return <span aria-hidden="true" style={{ width: 7, height: 7, borderRadius: '50%', background: color, flex: 'none' }} />;
}

function rowStyle(selected: boolean, color: string, dropTarget: boolean): CSSProperties {
  return {
    display: 'flex',
    alignItems: 'center',
    gap: 8,
    padding: '6px 12px',
    fontSize: 12,
    cursor: 'pointer',
    userSelect: 'none',
    color: selected ? 'var(--text-primary)' : 'var(--text-body)',
    fontWeight: selected ? 600 : 400,
    background: selected ? tint(color, 12) : 'transparent',
    borderLeft: `2px solid ${selected ? color : 'transparent'}`,
    borderTop: `2px solid ${dropTarget ? 'var(--accent-lit)' : 'transparent'}`,
  };
}

function Count({ n }: { n: number | null }) {
  if (n === null) return null;
  return <span style={{ marginLeft: 'auto', fontSize: 11, color: 'var(--text-dim)', fontVariantNumeric: 'tabular-nums' }}>{n}</span>;
}

function Row({
  label,
  color,
  selected,
  count,
  onClick,
  children,
  testId,
}: {
  label: string;
  color: string;
  selected: boolean;
  count: number | null;
  onClick: () => void;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <div role="option" aria-selected={selected} data-testid={testId} style={rowStyle(selected, color, false)} onClick={onClick}>
      <Dot color={color} />
      <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{label}</span>
      <Count n={count} />
      {children}
    </div>
  );
}

/** The Radar's list of screens, candidate views and the user's own watch lists, with their management. */
export function ListPanel({ lists, selection, onSelect, showLists, reloadLists, rollCount, closeCount }: ListPanelProps) {
  const { screens, user } = splitLists(lists);
  const [creating, setCreating] = useState(false);
  const [newName, setNewName] = useState('');
  const [createFailed, setCreateFailed] = useState(false);
  const [renaming, setRenaming] = useState<number | null>(null);
  const [renameText, setRenameText] = useState('');
  const [renameFailed, setRenameFailed] = useState(false);
  const [deleting, setDeleting] = useState<{ list: Watchlist; anchor: PopoverAnchor } | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const [drag, setDrag] = useState<{ id: number; over: number | null } | null>(null);
  const dragRef = useRef<{ id: number; over: number | null; started: boolean } | null>(null);
  const suppressClick = useRef(false);
  const listsRef = useRef(lists);
  useEffect(() => {
    listsRef.current = lists;
  });

  const create = async () => {
    const name = newName.trim();
    if (!name) return;
    try {
      const made = await api.createWatchlist<{ id?: number }>({ name, color: paletteColorFor(lists) });
      setCreating(false);
      setNewName('');
      await reloadLists();
      if (typeof made?.id === 'number') onSelect(made.id);
    } catch {
      setCreateFailed(true);
    }
  };

  // Enter saves, and the field then leaving the screen must not save a second time.
  const renameSaving = useRef(false);
  const saveRename = async (list: Watchlist) => {
    if (renameSaving.current) return;
    const name = renameText.trim();
    if (!name) {
      setRenaming(null);
      return;
    }
    renameSaving.current = true;
    try {
      await api.updateWatchlist(list.id, { name });
      setRenaming(null);
      await reloadLists();
    } catch {
      setRenameFailed(true);
    } finally {
      renameSaving.current = false;
    }
  };

  const confirmDelete = async (list: Watchlist) => {
    const shown = listsRef.current;
    try {
      await api.deleteWatchlist(list.id);
    } catch {
      return;
    }
    const next = selectionAfterDelete(shown, list.id, selection);
    await reloadLists();
    if (next !== selection) onSelect(next);
  };

  const drop = (dragged: number, target: number | null) => {
    if (target === null) return;
    const next = reorderUserLists(listsRef.current, dragged, target);
    if (!next) return;
    showLists(next);
    api.reorderWatchlists(splitLists(next).user.map((l) => l.id)).catch(() => {});
  };

  // A press on a user row that moves beyond the threshold becomes a drag; its release drops.
  const beginPress = (id: number, startY: number) => {
    dragRef.current = { id, over: null, started: false };
    const move = (e: globalThis.MouseEvent) => {
      const d = dragRef.current;
      if (!d) return;
      if (!d.started && Math.abs(e.clientY - startY) > DRAG_THRESHOLD_PX) {
        d.started = true;
        setDrag({ id: d.id, over: null });
      }
      if (d.started) e.preventDefault();
    };
    const up = () => {
      document.removeEventListener('mousemove', move);
      document.removeEventListener('mouseup', up);
      const d = dragRef.current;
      dragRef.current = null;
      if (!d?.started) return;
      setDrag(null);
      suppressClick.current = true;
      setTimeout(() => {
        suppressClick.current = false;
      }, 0);
      if (d.over !== null && d.over !== d.id) drop(d.id, d.over);
    };
    document.addEventListener('mousemove', move);
    document.addEventListener('mouseup', up);
  };

  const enterRow = (id: number | null) => {
    const d = dragRef.current;
    if (!d?.started) return;
    d.over = id !== null && id !== d.id ? id : null;
    setDrag({ id: d.id, over: d.over });
  };

  const select = (id: number) => {
    if (suppressClick.current) return;
    onSelect(id);
  };

  return (
    <nav
      aria-label="Watch lists"
      style={{ width: 200, flex: 'none', borderRight: '1px solid var(--border)', overflowY: 'auto', paddingBottom: 16 }}
    >
      <div style={captionStyle}>Screens</div>
      {screens.map((l) => (
        <Row key={l.id} label={l.name} color="var(--color-interest)" selected={selection === l.id} count={l.item_count} onClick={() => select(l.id)} />
      ))}

      <div style={{ borderTop: '1px solid var(--border)', margin: '8px 0 0' }} />
      <div style={captionStyle}>Candidates</div>
      <Row label="Roll Candidates" color="var(--color-roll)" selected={selection === ROLL_SELECTION} count={rollCount > 0 ? rollCount : null} onClick={() => select(ROLL_SELECTION)} />
      <Row
        label="Close Candidates"
        color="var(--color-negative)"
        selected={selection === CLOSE_SELECTION}
        count={closeCount > 0 ? closeCount : null}
        onClick={() => select(CLOSE_SELECTION)}
      />

      <div style={{ borderTop: '1px solid var(--border)', margin: '8px 0 0' }} />
      <div style={captionStyle}>Watchlists</div>
      <div onMouseLeave={() => enterRow(null)}>
        {user.map((l) => {
          const color = l.color || 'var(--accent-lit)';
          const selected = selection === l.id;
          if (renaming === l.id) {
            return (
              <div key={l.id} style={{ ...rowStyle(selected, color, false), cursor: 'default' }}>
                <Dot color={color} />
                <input
                  autoFocus
                  aria-label="List name"
                  value={renameText}
                  onChange={(e) => {
                    setRenameText(e.target.value);
                    setRenameFailed(false);
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') void saveRename(l);
                    if (e.key === 'Escape') setRenaming(null);
                  }}
                  onBlur={() => void saveRename(l)}
                  style={fieldStyle(renameFailed)}
                />
              </div>
            );
          }
          const hover = hovered === l.id && drag === null;
          return (
            <div
              key={l.id}
              role="option"
              aria-selected={selected}
              data-list-id={l.id}
              style={{ ...rowStyle(selected, selected ? 'var(--accent-lit)' : color, drag?.over === l.id), position: 'relative', opacity: drag?.id === l.id ? 0.5 : 1 }}
              onMouseEnter={() => {
                setHovered(l.id);
                enterRow(l.id);
              }}
              onMouseLeave={() => setHovered((h) => (h === l.id ? null : h))}
              onMouseDown={(e) => {
                if (e.button !== 0 || (e.target instanceof Element && e.target.closest('button, input'))) return;
                beginPress(l.id, e.clientY);
              }}
              onClick={() => select(l.id)}
              onDoubleClick={() => {
                setRenaming(l.id);
                setRenameText(l.name);
                setRenameFailed(false);
              }}
            >
              <span
                title="Drag to reorder"
                aria-hidden="true"
                style={{ position: 'absolute', left: 1, color: 'var(--text-dim)', fontSize: 10, cursor: 'grab', visibility: hover ? 'visible' : 'hidden' }}
              >
                ⠿
              </span>
              <Dot color={color} />
              <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{l.name}</span>
              <Count n={l.item_count} />
              {hover && (
                <span style={{ display: 'inline-flex' }}>
                  <button
                    type="button"
                    title="Rename"
                    style={iconButton}
                    onClick={(e) => {
                      e.stopPropagation();
                      setRenaming(l.id);
                      setRenameText(l.name);
                      setRenameFailed(false);
                    }}
                  >
                    ✎
                  </button>
                  <button
                    type="button"
                    title="Delete list"
                    style={iconButton}
                    onClick={(e) => {
                      e.stopPropagation();
                      setDeleting({ list: l, anchor: anchorOf(e.currentTarget) });
                    }}
                  >
                    ✕
                  </button>
                </span>
              )}
            </div>
          );
        })}
      </div>
      {creating ? (
        <div style={{ display: 'flex', alignItems: 'center', gap: 4, padding: '6px 12px' }}>
          <input
            autoFocus
            placeholder="List name…"
            value={newName}
            onChange={(e) => {
              setNewName(e.target.value);
              setCreateFailed(false);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void create();
              if (e.key === 'Escape') setCreating(false);
            }}
            style={fieldStyle(createFailed)}
          />
          <button type="button" aria-label="Create list" style={{ ...iconButton, color: 'var(--color-positive)' }} onClick={() => void create()}>
            ✓
          </button>
          <button type="button" aria-label="Cancel new list" style={iconButton} onClick={() => setCreating(false)}>
            ✕
          </button>
        </div>
      ) : (
        <button
          type="button"
          onClick={() => {
            setCreating(true);
            setNewName('');
            setCreateFailed(false);
          }}
          style={{ ...iconButton, display: 'block', padding: '6px 14px', fontSize: 12, color: 'var(--accent-lit)' }}
        >
          + New List
        </button>
      )}
      {deleting && (
        <ConfirmPopover
          anchor={deleting.anchor}
          title={`Delete "${deleting.list.name}"?`}
          detail="This will remove the list and all its symbols."
          confirmLabel="Delete"
          confirmColor="var(--color-negative-soft)"
          onConfirm={() => void confirmDelete(deleting.list)}
          onClose={() => setDeleting(null)}
        />
      )}
    </nav>
  );
}
