import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/api';
import { usePolling } from '../../api/polling';
import { nextBookColor } from '../../lib/bookColors';
import { ConfirmPopover, anchorOf, type PopoverAnchor } from '../../widgets/ConfirmPopover';
import { useAccounts } from '../selections/AccountContext';
import { useBook } from '../selections/BookContext';
import { InlineEdit } from './InlineEdit';
import { RowButton } from './SidebarParts';
import {
  emptyTextStyle,
  iconButtonStyle,
  inputStyle,
  labelStyle,
  rowStyle,
  sectionStyle,
  sectionTitleStyle,
} from './sidebarStyles';

export interface Book {
  id: number;
  account: string;
  name: string;
  color: string | null;
  created_at?: string;
  trade_count?: number;
}

/** The rows of the list route that are books; null before the first answer. */
export function asBooks(value: unknown): Book[] | null {
  if (!Array.isArray(value)) return null;
  return value.filter(
    (b): b is Book => b !== null && typeof b === 'object' && Number.isInteger((b as Book).id) && typeof (b as Book).name === 'string',
  );
}

function messageOf(err: unknown): string {
  return err instanceof Error && err.message ? err.message : String(err);
}

/**
 * Colours for the books that have none, one after the other, each the first palette colour
 * not yet taken by the books coloured so far.
 */
export function coloursForColourless(books: readonly Book[]): Array<{ id: number; color: string }> {
  const coloured: Array<{ color: string }> = books.filter((b) => b.color).map((b) => ({ color: b.color as string }));
  const out: Array<{ id: number; color: string }> = [];
  for (const b of books) {
    if (b.color) continue;
    const color = nextBookColor(coloured);
    coloured.push({ color });
    out.push({ id: b.id, color });
  }
  return out;
}

/** Gives the books without a colour theirs, once per book, then reloads the list. */
function useColourlessBooks(books: Book[] | null, reload: () => void) {
  const tried = useRef(new Set<number>());
  useEffect(() => {
    if (!books) return;
    const todo = coloursForColourless(books).filter((c) => !tried.current.has(c.id));
    if (todo.length === 0) return;
    for (const c of todo) tried.current.add(c.id);
    void (async () => {
      for (const c of todo) {
        try {
          await api.recolorBook(c.id, c.color);
        } catch {
          // Left colourless; the dot shows the fallback.
        }
      }
      reload();
    })();
  }, [books, reload]);
}

interface PendingDelete {
  book: Book;
  anchor: PopoverAnchor;
}

/** The strategies (books) of the current account: filter by one, rename, delete, create. */
export function StrategiesSection() {
  const { current: account } = useAccounts();
  const { bookId, setBookId, booksVersion, bumpBooksVersion } = useBook();
  const fetcher = useCallback(() => api.books<Book[]>(account), [account]);
  const { data } = usePolling(fetcher, { cacheKey: `books:${account ?? ''}:v${booksVersion}` });
  const books = useMemo(() => asBooks(data), [data]);
  const [editing, setEditing] = useState<number | null>(null);
  const [pending, setPending] = useState<PendingDelete | null>(null);
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  // A new list version makes every book list reload, this one with it.
  const changed = bumpBooksVersion;
  useColourlessBooks(books, changed);

  const act = async (what: string, run: () => Promise<unknown>) => {
    setError(null);
    try {
      await run();
      return true;
    } catch (err) {
      setError(`${what} failed: ${messageOf(err)}`);
      return false;
    } finally {
      changed();
    }
  };

  const create = async () => {
    const trimmed = name.trim();
    if (!account) return;
    if (trimmed === '') {
      input.current?.focus();
      return;
    }
    setName('');
    await act('Create', () => api.createBook({ account, name: trimmed, color: nextBookColor(books ?? []) }));
  };

  const remove = async (book: Book) => {
    const deleted = await act('Delete', () => api.deleteBook(book.id));
    if (deleted && bookId === book.id) setBookId(null);
  };

  return (
    <section style={sectionStyle} aria-label="Strategies">
      <h3 style={sectionTitleStyle}>
        <span>Strategies</span>
        {bookId !== null && (
          <button
            type="button"
            style={{ ...iconButtonStyle, fontSize: 10, letterSpacing: 0, textTransform: 'none', color: 'var(--text-muted)' }}
            onClick={() => setBookId(null)}
          >
            × Clear filter
          </button>
        )}
      </h3>
      {books && books.length === 0 && <div style={emptyTextStyle}>No strategies yet</div>}
      {books?.map((b) => {
        const selected = b.id === bookId;
        return (
          <div
            key={b.id}
            data-testid={`book-${b.id}`}
            aria-current={selected ? 'true' : undefined}
            style={rowStyle(selected, b.color || 'var(--accent)')}
            onClick={() => {
              if (editing === b.id) return;
              setBookId(selected ? null : b.id);
            }}
          >
            <span
              aria-hidden="true"
              style={{ width: 8, height: 8, borderRadius: '50%', background: b.color || 'var(--text-faint)', flexShrink: 0 }}
            />
            {editing === b.id ? (
              <InlineEdit
                initial={b.name}
                ariaLabel={`Name of ${b.name}`}
                onSave={(text) => void act('Rename', () => api.renameBook(b.id, text))}
                onClose={() => setEditing(null)}
              />
            ) : (
              <>
                <span style={labelStyle}>{b.name}</span>
                <span style={{ fontSize: 10.5, color: 'var(--text-dim)' }}>{b.trade_count ?? 0}</span>
                <RowButton label="Rename" onPress={() => setEditing(b.id)}>
                  ✎
                </RowButton>
                <RowButton label="Delete" onPress={(e) => setPending({ book: b, anchor: anchorOf(e.currentTarget) })}>
                  ×
                </RowButton>
              </>
            )}
          </div>
        );
      })}
      {account && (
        <div style={{ display: 'flex', gap: 4, marginTop: 6 }}>
          <input
            ref={input}
            value={name}
            placeholder="New strategy…"
            aria-label="New strategy"
            style={inputStyle}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void create();
            }}
          />
          <button
            type="button"
            aria-label="Add strategy"
            onClick={() => void create()}
            style={{
              ...iconButtonStyle,
              width: 26,
              border: '1px solid var(--border-muted)',
              background: 'var(--bg-elevated)',
              color: 'var(--accent-lit)',
              fontSize: 14,
            }}
          >
            +
          </button>
        </div>
      )}
      {error && <div style={{ ...emptyTextStyle, color: 'var(--color-negative-soft)' }}>{error}</div>}
      {pending && (
        <ConfirmPopover
          anchor={pending.anchor}
          title={`Delete "${pending.book.name}"?`}
          detail="Positions assigned to this strategy will become Unassigned. Trades are preserved."
          confirmLabel="Delete"
          confirmColor="var(--color-negative-soft)"
          onConfirm={() => void remove(pending.book)}
          onClose={() => setPending(null)}
        />
      )}
    </section>
  );
}
